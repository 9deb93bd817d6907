/*
 * Stores, finds and removes secrets in the desktop's keyring through libsecret. Each operation
 * turns its attributes into a GLib hash table, makes a blocking call with the store's one schema,
 * and turns a GError into a message for the caller. Small deleters tie GLib's objects to
 * unique_ptr, so the early returns release them too.
 */
#include "ports/secrets.h"

#include <libsecret/secret.h>

#include <vector>

namespace quillmere::platform {
namespace {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ListFree {
    // The list holds a reference to each of its items, so freeing the nodes alone would leak them.
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Error = std::unique_ptr<GError, GErrorFree>;
using Table = std::unique_ptr<GHashTable, HashTableUnref>;

std::string message(GError* raw)
{
    // Takes ownership of raw; the returned string is a copy made before the error is freed.
    Error error(raw);
    return error && error->message ? error->message : "the secret service failed";
}

Table to_table(const SecretAttributes& attributes)
{
    // The table frees its keys and values with g_free, hence the g_strdup copies below.
    Table table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (const auto& [name, value] : attributes)
        g_hash_table_insert(table.get(), g_strdup(name.c_str()), g_strdup(value.c_str()));
    return table;
}

// Secret Service through libsecret's synchronous calls: each is one short round trip on the
// session bus (the keyring may ask the user to unlock it first).
class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(std::string identifier) : m_name(std::move(identifier))
    {
        // Attributes are fixed per schema; the shell's items only ever carry these.
        m_schema.name = m_name.c_str();
        m_schema.flags = SECRET_SCHEMA_NONE;
        const char* names[] = {"proxy", "realm", "user"};
        for (std::size_t i = 0; i < std::size(names); ++i)
            m_schema.attributes[i] = {names[i], SECRET_SCHEMA_ATTRIBUTE_STRING};
    }

    SecretLookup find(const SecretAttributes& match) override
    {
        // GLib wants the error pointer null on entry. The second call below may reuse it because
        // the first error check has returned otherwise.
        GError* raw = nullptr;
        const auto table = to_table(match);
        std::unique_ptr<GList, ListFree> found(secret_password_searchv_sync(&m_schema, table.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw));
        if (raw)
            return message(raw);
        // No match isn't a failure: the caller gets an empty optional instead of a message.
        if (!found)
            return std::optional<StoredSecret>();
        // Without SECRET_SEARCH_ALL the search yields at most one item. It is borrowed from found,
        // which has to outlive it.
        auto* item = static_cast<SecretRetrievable*>(found->data);
        std::unique_ptr<SecretValue, ValueUnref> value(secret_retrievable_retrieve_secret_sync(item, nullptr, &raw));
        if (raw)
            return message(raw);
        if (!value)
            return std::optional<StoredSecret>();
        StoredSecret secret;
        // Reads back the item's own attributes, which can be more than the match named: a search
        // by "proxy" alone can also return "realm" and "user".
        Table attributes(secret_retrievable_get_attributes(item));
        GHashTableIter iter;
        gpointer key = nullptr;
        gpointer text = nullptr;
        g_hash_table_iter_init(&iter, attributes.get());
        while (g_hash_table_iter_next(&iter, &key, &text))
            secret.attributes[static_cast<const char*>(key)] = static_cast<const char*>(text);
        gsize length = 0;
        const auto* bytes = secret_value_get(value.get(), &length);
        // The bytes belong to value, so they are copied out, by length, before it is released.
        secret.secret.assign(bytes, length);
        return std::optional<StoredSecret>(std::move(secret));
    }

    std::optional<std::string> store(
        const std::string& label, const SecretAttributes& attributes, const std::string& secret) override
    {
        GError* raw = nullptr;
        // An item with the same attributes is overwritten, so storing a changed secret leaves no
        // second copy.
        const auto table = to_table(attributes);
        // The default collection: the login keyring, unlocked with the session.
        secret_password_storev_sync(
            &m_schema, table.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &raw);
        if (raw)
            return message(raw);
        return std::nullopt;
    }

    std::optional<std::string> remove(const SecretAttributes& match) override
    {
        GError* raw = nullptr;
        const auto table = to_table(match);
        // Removes one matching item per call: repeated until none is left.
        for (int i = 0; i < 16 && secret_password_clearv_sync(&m_schema, table.get(), nullptr, &raw); ++i) {
        }
        // The loop also ends when nothing matches; raw tells that from a failure, so removing
        // nothing counts as success.
        if (raw)
            return message(raw);
        return std::nullopt;
    }

private:
    // The schema's name points into this string, so the store must stay where it was built: a copy
    // or move would leave the pointer on the old object.
    std::string m_name;
    // Zeroed, so the slot after the three attributes has a null name, which ends the list for
    // libsecret.
    SecretSchema m_schema{};
};

} // namespace

std::unique_ptr<SecretStore> make_secret_store(std::string identifier)
{
    return std::make_unique<LibsecretStore>(std::move(identifier));
}

} // namespace quillmere::platform
