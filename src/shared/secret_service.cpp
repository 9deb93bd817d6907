#include "shared/secret_service.h"

// Before any Qt header: GLib's headers name members "signals".
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace quillmere::platform {
namespace {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Error = std::unique_ptr<GError, GErrorFree>;
using Table = std::shared_ptr<GHashTable>;

std::string message(GError* raw)
{
    Error error(raw);
    return error && error->message ? error->message : "the secret service failed";
}

Table to_table(const SecretAttributes& attributes)
{
    Table table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free), g_hash_table_unref);
    for (const auto& [name, value] : attributes)
        g_hash_table_insert(table.get(), g_strdup(name.c_str()), g_strdup(value.c_str()));
    return table;
}

SecretAttributes from_table(GHashTable* table)
{
    SecretAttributes attributes;
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer text = nullptr;
    g_hash_table_iter_init(&iter, table);
    while (g_hash_table_iter_next(&iter, &key, &text))
        attributes[static_cast<const char*>(key)] = static_cast<const char*>(text);
    return attributes;
}

// Removes one matching item per round: repeated until none is left.
constexpr int kClearRounds = 16;
// How long a store that is going waits for its cancelled calls to end.
constexpr guint kStopWaitMs = 2000;

// Secret Service through libsecret's asynchronous calls, on a GLib main context and thread of
// the store's own: a store that never answers (a hung daemon, a keyring's password prompt left
// open) holds neither the UI thread nor whatever else its event loop dispatches. Each call's
// answer comes back to the thread that made it (its home), at the latest when its time limit is up.
class LibsecretStore final : public SecretStore {
public:
    LibsecretStore(std::string identifier, int time_limit_ms, std::shared_ptr<SecretHome> home)
        : m_name(std::move(identifier)), m_time_limit_ms(time_limit_ms), m_home(std::move(home)),
          m_context(g_main_context_new())
    {
        // Attributes are fixed per schema; the shell's items only ever carry these.
        m_schema.name = m_name.c_str();
        m_schema.flags = SECRET_SCHEMA_NONE;
        const char* names[] = {"proxy", "realm", "user"};
        for (std::size_t i = 0; i < std::size(names); ++i)
            m_schema.attributes[i] = {names[i], SECRET_SCHEMA_ATTRIBUTE_STRING};
        m_thread = std::thread([this] { run(); });
    }

    ~LibsecretStore() override
    {
        // Calls still under way end cancelled; their answers are not wanted any more.
        for (const auto& call : m_calls)
            g_cancellable_cancel(call->cancellable.get());
        m_calls.clear();
        // Its posted answers go with it.
        m_home->close();
        invoke([this] {
            m_stopping = true;
            // A call that ignored its cancellation must not hold Quit.
            auto* timeout = g_timeout_source_new(kStopWaitMs);
            g_source_set_callback(
                timeout,
                [](gpointer data) -> gboolean {
                    static_cast<LibsecretStore*>(data)->m_given_up = true;
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
            g_source_attach(timeout, m_context);
            g_source_unref(timeout);
        });
        m_thread.join();
        g_main_context_unref(m_context);
    }

    void find(const SecretAttributes& match, std::function<void(SecretLookup)> done) override
    {
        auto call = begin(m_time_limit_ms, [done](std::string error) { done(SecretLookup(std::move(error))); });
        auto answer = reply(call, std::move(done));
        invoke([this, table = to_table(match), call, answer]() mutable {
            auto* op = new Op<SecretLookup>{this, call, answer};
            ++m_working;
            secret_password_searchv(&m_schema, table.get(), SECRET_SEARCH_LOAD_SECRETS, call->cancellable.get(),
                &LibsecretStore::searched, op);
        });
    }

    void store(const std::string& label, const SecretAttributes& attributes, const std::string& secret,
        SecretDone done) override
    {
        // The desktop may first ask the user to create or unlock the keyring.
        auto call = begin(m_time_limit_ms * 10, [done](std::string error) { done(std::move(error)); });
        auto answer = reply(call, std::move(done));
        invoke([this, table = to_table(attributes), label, secret, call, answer]() mutable {
            auto* op = new Op<std::optional<std::string>>{this, call, answer};
            ++m_working;
            // The default collection: the login keyring, unlocked with the session.
            secret_password_storev(&m_schema, table.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                call->cancellable.get(), &LibsecretStore::stored, op);
        });
    }

    void remove(const SecretAttributes& match, SecretDone done) override
    {
        auto call = begin(m_time_limit_ms, [done](std::string error) { done(std::move(error)); });
        auto answer = reply(call, std::move(done));
        invoke([this, table = to_table(match), call, answer]() mutable {
            auto* op = new Op<std::optional<std::string>>{this, call, answer, std::move(table)};
            ++m_working;
            clear(op);
        });
    }

private:
    // One call, shared by its time limit (on the calling thread) and its work (on the store's).
    struct Call {
        std::unique_ptr<GCancellable, ObjectUnref> cancellable{g_cancellable_new()};
        bool answered = false; // only touched on the calling thread
    };
    // The work of one call on the store's thread: what it hands its answer to.
    template <class Result> struct Op {
        LibsecretStore* store;
        std::shared_ptr<Call> call;
        std::function<void(Result)> answer;
        Table table = nullptr;
        int round = 0;
    };

    void run()
    {
        g_main_context_push_thread_default(m_context);
        while (!(m_stopping && (m_working == 0 || m_given_up)))
            g_main_context_iteration(m_context, TRUE);
        g_main_context_pop_thread_default(m_context);
    }

    // Runs `work` on the store's thread.
    template <class Work> void invoke(Work work)
    {
        auto* task = new std::function<void()>(std::move(work));
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // A call under way, failed through `fail` once its time limit is up.
    std::shared_ptr<Call> begin(int limit_ms, std::function<void(std::string)> fail)
    {
        auto call = std::make_shared<Call>();
        m_calls.insert(call);
        m_home->after(limit_ms, [this, call, limit_ms, fail = std::move(fail)] {
            if (std::exchange(call->answered, true))
                return;
            m_calls.erase(call);
            g_cancellable_cancel(call->cancellable.get());
            fail("no answer within "
                + (limit_ms % 1000 == 0 ? std::to_string(limit_ms / 1000) + " s" : std::to_string(limit_ms) + " ms"));
        });
        return call;
    }

    // Hands a result from the store's thread to `done` on the calling thread, unless the time
    // limit has answered already.
    template <class Result>
    std::function<void(Result)> reply(const std::shared_ptr<Call>& call, std::function<void(Result)> done)
    {
        return [home = m_home, this, call, done = std::move(done)](Result result) {
            home->post([this, call, done, result = std::move(result)]() mutable {
                if (std::exchange(call->answered, true))
                    return;
                m_calls.erase(call);
                done(std::move(result));
            });
        };
    }

    template <class Result> static void finish(Op<Result>* op, Result result)
    {
        op->answer(std::move(result));
        --op->store->m_working;
        delete op;
    }

    static void searched(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* op = static_cast<Op<SecretLookup>*>(data);
        GError* raw = nullptr;
        std::unique_ptr<GList, ListFree> found(secret_password_search_finish(result, &raw));
        if (raw)
            return finish(op, SecretLookup(message(raw)));
        if (!found)
            return finish(op, SecretLookup(std::optional<StoredSecret>()));
        auto* item = static_cast<SecretRetrievable*>(g_object_ref(found->data));
        secret_retrievable_retrieve_secret(item, op->call->cancellable.get(), &LibsecretStore::retrieved, op);
    }

    static void retrieved(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* op = static_cast<Op<SecretLookup>*>(data);
        std::unique_ptr<SecretRetrievable, ObjectUnref> item(SECRET_RETRIEVABLE(source));
        GError* raw = nullptr;
        std::unique_ptr<SecretValue, ValueUnref> value(
            secret_retrievable_retrieve_secret_finish(item.get(), result, &raw));
        if (raw)
            return finish(op, SecretLookup(message(raw)));
        // A locked keyring hands out its items, not their secrets.
        if (!value)
            return finish(op, SecretLookup(std::string("the keyring is locked")));
        Table attributes(secret_retrievable_get_attributes(item.get()), g_hash_table_unref);
        StoredSecret secret{from_table(attributes.get()), {}};
        gsize length = 0;
        const auto* bytes = secret_value_get(value.get(), &length);
        secret.secret.assign(bytes, length);
        finish(op, SecretLookup(std::optional<StoredSecret>(std::move(secret))));
    }

    static void stored(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* op = static_cast<Op<std::optional<std::string>>*>(data);
        GError* raw = nullptr;
        secret_password_store_finish(result, &raw);
        finish(op, raw ? std::optional<std::string>(message(raw)) : std::nullopt);
    }

    static void clear(Op<std::optional<std::string>>* op)
    {
        secret_password_clearv(
            &op->store->m_schema, op->table.get(), op->call->cancellable.get(),
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* op = static_cast<Op<std::optional<std::string>>*>(data);
                GError* raw = nullptr;
                const bool removed = secret_password_clear_finish(result, &raw);
                if (raw)
                    return finish(op, std::optional<std::string>(message(raw)));
                if (removed && ++op->round < kClearRounds)
                    return clear(op);
                finish(op, std::optional<std::string>());
            },
            op);
    }

    std::string m_name;
    int m_time_limit_ms;
    SecretSchema m_schema{};
    // Where answers are delivered, on the calling thread; closed with the store, and with it
    // every answer still on its way. Shared with the store's thread, which posts to it.
    std::shared_ptr<SecretHome> m_home;
    std::set<std::shared_ptr<Call>> m_calls; // calling thread only
    GMainContext* m_context;
    std::thread m_thread;
    // Store thread only: the calls started and not yet finished, and whether the store is going.
    int m_working = 0;
    bool m_stopping = false;
    bool m_given_up = false;
};

} // namespace

std::unique_ptr<SecretStore> make_libsecret_store(
    std::string identifier, int time_limit_ms, std::shared_ptr<SecretHome> home)
{
    return std::make_unique<LibsecretStore>(std::move(identifier), time_limit_ms, std::move(home));
}

} // namespace quillmere::platform
