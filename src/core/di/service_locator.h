#pragma once

#include "core/error/app_error.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <typeinfo>

namespace tarvik {

// Process-wide registry of long-lived services keyed by type. A singleton is
// stored at registration; a lazy singleton stores a factory that runs on the
// first lookup, and that instance is returned from then on. Looking up a type
// that was never registered throws ProgrammingError. UI-thread only.
class ServiceLocator {
public:
    static ServiceLocator& instance();

    template<typename T>
    void registerSingleton(std::shared_ptr<T> service)
    {
        add(typeid(T), Entry{std::static_pointer_cast<void>(std::move(service)), {}});
    }

    template<typename T>
    void registerLazySingleton(std::function<std::shared_ptr<T>()> factory)
    {
        add(typeid(T), Entry{nullptr, [f = std::move(factory)]() -> std::shared_ptr<void> {
                                 return std::static_pointer_cast<void>(f());
                             }});
    }

    template<typename T>
    bool isRegistered() const
    {
        return m_entries.count(std::type_index(typeid(T))) > 0;
    }

    template<typename T>
    std::shared_ptr<T> get()
    {
        return std::static_pointer_cast<T>(resolve(typeid(T)));
    }

    // Type names in registration order (for diagnostics and tests).
    QStringList registrationOrder() const { return m_order; }

    // Drops every registration; tests use it between cases.
    void reset();

private:
    struct Entry {
        std::shared_ptr<void> instance;
        std::function<std::shared_ptr<void>()> factory;
    };
    void add(const std::type_info& type, Entry entry);
    std::shared_ptr<void> resolve(const std::type_info& type);

    std::map<std::type_index, Entry> m_entries;
    QStringList m_order;
};

// Shorthand for ServiceLocator::instance().get<T>().
template<typename T>
std::shared_ptr<T> locate()
{
    return ServiceLocator::instance().get<T>();
}

} // namespace tarvik
