/*
 * Asks libproxy for the proxies of one address and copies them into strings before the library's
 * memory is freed.
 */
#include "Corvant/tavrel/LibproxyResolver.h"

#include <proxy.h>

#include <memory>

std::optional<std::vector<std::string>> LibproxyResolver::proxiesFor(const std::string& uri) const {
    const std::unique_ptr<pxProxyFactory, decltype(&px_proxy_factory_free)> factory(px_proxy_factory_new(),
                                                                                    &px_proxy_factory_free);
    // A missing factory gives nullopt, whereas a null list gives an empty vector.
    if (!factory) return std::nullopt;
    const std::unique_ptr<char*, decltype(&px_proxy_factory_free_proxies)> list(
        px_proxy_factory_get_proxies(factory.get(), uri.c_str()), &px_proxy_factory_free_proxies);
    std::vector<std::string> proxies;
    if (list) {
        // The list ends with a null pointer.
        for (char** entry = list.get(); *entry != nullptr; ++entry) proxies.emplace_back(*entry);
    }
    return proxies;
}
