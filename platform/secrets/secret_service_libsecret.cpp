#include "platform/secrets/secret_service.h"

#include "platform/system/secure_memory.h"

#include <libsecret/secret.h>

#include <memory>

namespace vtc::platform {
namespace {

constexpr const char* kPurposeAttribute = "purpose";

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

void clear(GError*& error) {
    g_clear_error(&error);
}

// The schema lives as long as the call that uses it.
struct Schema {
    explicit Schema(const SecretItemName& name) {
        schema.name = name.schema.c_str();
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {kPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }
    SecretSchema schema{};
};

std::unique_ptr<GHashTable, HashTableDeleter> attributes_of(const SecretItemName& name) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup(kPurposeAttribute), g_strdup(name.purpose.c_str()));
    return std::unique_ptr<GHashTable, HashTableDeleter>(table);
}

// A private connection: never the process-wide cached one, so that a bus that went away is
// noticed on the next call.
GObjectPtr<SecretService> open_service() {
    GError* error = nullptr;
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                      SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    clear(error);
    return GObjectPtr<SecretService>(service);
}

} // namespace

SecretLookup secret_service_lookup(const SecretItemName& name,
                                   std::vector<std::uint8_t>& out) noexcept {
    wipe(out);
    try {
        const auto service = open_service();
        if (!service) {
            return SecretLookup::unavailable;
        }
        const Schema schema(name);
        const auto attributes = attributes_of(name);
        GError* error = nullptr;
        // Without SECRET_SEARCH_UNLOCK nothing is unlocked and no prompt appears; locked items
        // come back without their secret.
        std::unique_ptr<GList, ListDeleter> items(secret_service_search_sync(
            service.get(), &schema.schema, attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
            &error));
        if (error != nullptr) {
            clear(error);
            return SecretLookup::unavailable;
        }
        if (!items) {
            return SecretLookup::missing;
        }
        for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
            auto* item = static_cast<SecretItem*>(entry->data);
            std::unique_ptr<SecretValue, ValueDeleter> value(secret_item_get_secret(item));
            if (!value) {
                continue;
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            if (bytes == nullptr) {
                continue;
            }
            out.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                       reinterpret_cast<const std::uint8_t*>(bytes) + length);
            return SecretLookup::found;
        }
        return SecretLookup::unavailable;
    } catch (...) {
        wipe(out);
        return SecretLookup::unavailable;
    }
}

bool secret_service_store(const SecretItemName& name, const std::string& label,
                          std::span<const std::uint8_t> secret) noexcept {
    try {
        const auto service = open_service();
        if (!service) {
            return false;
        }
        GError* error = nullptr;
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
        if (!collection || error != nullptr) {
            clear(error);
            return false;
        }
        // Creating an item in a locked collection would ask the user to unlock it.
        if (secret_collection_get_locked(collection.get())) {
            return false;
        }
        const Schema schema(name);
        const auto attributes = attributes_of(name);
        std::unique_ptr<SecretValue, ValueDeleter> value(
            secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                             static_cast<gssize>(secret.size()), "application/octet-stream"));
        GObjectPtr<SecretItem> item(secret_item_create_sync(
            collection.get(), &schema.schema, attributes.get(), label.c_str(), value.get(),
            SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
        const bool ok = item && error == nullptr;
        clear(error);
        return ok;
    } catch (...) {
        return false;
    }
}

} // namespace vtc::platform
