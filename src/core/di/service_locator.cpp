/*
 * Maps a C++ type to one shared instance, given directly or built by a factory on first lookup and
 * then kept. Misuse throws ProgrammingError with a readable type name.
 */
#include "core/di/service_locator.h"

#include <cxxabi.h>

#include <cstdlib>

namespace tarvik {

namespace {
QString demangled(const std::type_info& type)
{
    // The demangler allocates its result with malloc, hence the free below, which also accepts
    // null. If demangling fails, the raw type name is used.
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString out = status == 0 && name ? QString::fromLatin1(name) : QString::fromLatin1(type.name());
    std::free(name);
    return out;
}
} // namespace

ServiceLocator& ServiceLocator::instance()
{
    static ServiceLocator locator;
    return locator;
}

void ServiceLocator::reset()
{
    // Drops only the locator's own references; instances still held elsewhere live on.
    m_entries.clear();
    m_order.clear();
}

void ServiceLocator::add(const std::type_info& type, Entry entry)
{
    const std::type_index key(type);
    if (m_entries.count(key))
        throw ProgrammingError(QStringLiteral("Service already registered: %1").arg(demangled(type)));
    m_entries.emplace(key, std::move(entry));
    m_order << demangled(type);
}

std::shared_ptr<void> ServiceLocator::resolve(const std::type_info& type)
{
    auto it = m_entries.find(std::type_index(type));
    if (it == m_entries.end())
        throw ProgrammingError(QStringLiteral("Service not registered: %1").arg(demangled(type)));
    Entry& entry = it->second;
    if (!entry.instance && entry.factory) {
        // Move the factory out first so that a factory that looks itself up
        // fails loudly instead of recursing.
        auto factory = std::move(entry.factory);
        // A moved-from std::function has an unspecified state, so it is emptied explicitly.
        entry.factory = nullptr;
        entry.instance = factory();
    }
    // Reached by a factory that looks itself up, or when the stored or built instance is null.
    if (!entry.instance)
        throw ProgrammingError(QStringLiteral("Service not available: %1").arg(demangled(type)));
    return entry.instance;
}

} // namespace tarvik
