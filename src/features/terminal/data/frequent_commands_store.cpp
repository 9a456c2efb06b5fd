/*
 * Keeps the whole command list as one JSON text in the preferences store, read and written in full
 * each time. An upsert or a remove therefore loads the list, changes the copy and saves all of it
 * again.
 */
#include "features/terminal/data/frequent_commands_store.h"

#include "core/preferences/preferences_store.h"

namespace tarvik {

QCoro::Task<QList<FrequentCommand>> FrequentCommandsStore::load()
{
    auto prefs = co_await PreferencesStore::obtain();
    QList<FrequentCommand> list;
    const auto stored = prefs->getString(key);
    if (!stored)
        co_return list;
    try {
        const auto decoded = nlohmann::ordered_json::parse(stored->toStdString());
        if (!decoded.is_array())
            co_return list;
        for (const auto& element : decoded) {
            if (element.is_object())
                list << FrequentCommand::fromMap(element);
        }
    } catch (const std::exception&) {
        // Entries read before the failure are dropped as well: if the third of three objects
        // throws, the result is empty, not the first two.
        list.clear();
    }
    co_return list;
}

QCoro::Task<> FrequentCommandsStore::save(QList<FrequentCommand> list)
{
    // Made an array explicitly, since a default JSON value is null and an empty list would then be
    // stored as null instead of [].
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const FrequentCommand& c : list)
        array.push_back(c.toMap());
    auto prefs = co_await PreferencesStore::obtain();
    co_await prefs->setString(key, QString::fromStdString(array.dump()));
}

QCoro::Task<> FrequentCommandsStore::upsert(FrequentCommand command)
{
    QList<FrequentCommand> list = co_await load();
    bool replaced = false;
    for (FrequentCommand& c : list) {
        if (c.id == command.id) {
            c = command;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        list << command;
    co_await save(list);
}

QCoro::Task<> FrequentCommandsStore::remove(QString id)
{
    QList<FrequentCommand> list = co_await load();
    list.removeIf([&id](const FrequentCommand& c) { return c.id == id; });
    co_await save(list);
}

} // namespace tarvik
