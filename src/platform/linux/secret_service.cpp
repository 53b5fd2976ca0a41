/*
 * Stores, reads and deletes one secret per service and account pair in the desktop keyring through
 * libsecret. Each public operation passes a lambda to run_operation(), which checks the entry,
 * takes the process-wide lock, starts a Deadline, connects, and only then runs the lambda. The
 * lambdas begin alike: search for matching items, then refuse if one is locked. Every blocking bus
 * call shares the Deadline's cancellable, so the limit covers the operation as a whole and not
 * each call. Failures travel back as SecretFailure values.
 */
#include "platform/linux/secret_service.hpp"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "support/text.hpp"

namespace brindlecove::platform::linux_layer {

namespace {

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";
// Separate cap on the ownership query. When it runs out before the Deadline does, the error is not
// a cancellation, so the failure carries GLib's own message.
constexpr int kNameCheckTimeoutMs = 1000;

// libsecret keeps process-wide state (the service proxy, its session); one operation at a time.
std::mutex& operation_mutex() {
    // Constructed on first use, which C++ makes thread-safe, so no static initialisation order
    // matters.
    static std::mutex mutex;
    return mutex;
}

SecretFailure no_access(std::string description) {
    return SecretFailure{SecretFailureKind::NoAccess, std::move(description)};
}

// ---- owned GLib values ------------------------------------------------------------------------

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// unique_ptr skips its deleter for null, so the result of a GLib call can be wrapped at once,
// before checking whether the call failed. The same holds for the other owning aliases here.
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using OwnedValue = std::unique_ptr<SecretValue, ValueUnref>;

// The items a search found; owns the list and its references.
class ItemList {
  public:
    explicit ItemList(GList* items) : items_(items) {}
    // Nulls the source so that the list is freed once; the destructor of the moved-from object
    // then frees an empty list, which does nothing. Returning the list inside std::expected needs
    // this move.
    ItemList(ItemList&& other) noexcept : items_(std::exchange(other.items_, nullptr)) {}
    ItemList& operator=(ItemList&&) = delete;
    ~ItemList() { g_list_free_full(items_, g_object_unref); }

    // GLib represents an empty list as a null pointer, so no separate length is kept.
    bool empty() const { return items_ == nullptr; }
    GList* items() const { return items_; }

  private:
    GList* items_;
};

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using OwnedTable = std::unique_ptr<GHashTable, HashTableUnref>;

// ---- the time limit ---------------------------------------------------------------------------

// Cancels every call made with `cancellable()` once the time limit has passed.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit)
        : limit_(limit), cancellable_(g_cancellable_new()), watcher_([this] { watch(); }) {}

    // Setting done_ under the mutex keeps the watcher from missing it between testing the
    // predicate and going to sleep. The notification ends the wait early, so a quick operation
    // does not sit out the limit, and the join keeps the members alive until the thread has left
    // them.
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        watcher_.join();
    }

    GCancellable* cancellable() const { return cancellable_.get(); }

    // The failure of a call that ended with `error`.
    SecretFailure failure(const GError* error) const {
        // Both conditions are needed: a call that failed for another reason just as the limit
        // passed keeps its own message. With a limit of 3000 ms, a cancelled call reads "did not
        // answer within 3000 ms". `error` must not be null, since it is dereferenced below.
        if (expired_.load() && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            return no_access(
                fmt::format("the Secret Service did not answer within {} ms", limit_.count()));
        }
        return no_access(error->message);
    }

  private:
    void watch() {
        std::unique_lock lock(mutex_);
        // wait_for returns the predicate's value, so false means the limit passed with done_ still
        // unset; spurious wakeups just resume the wait.
        if (!wake_.wait_for(lock, limit_, [this] { return done_; })) {
            // Set before cancelling: a call woken by the cancellation goes straight to failure(),
            // which must already see the flag.
            expired_.store(true);
            g_cancellable_cancel(cancellable_.get());
        }
    }

    std::chrono::milliseconds limit_;
    // Stays cancelled once cancelled, so calls begun after the limit fail as well.
    Owned<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    // Atomic because failure() reads it on the calling thread without taking mutex_.
    std::atomic<bool> expired_{false};
    // Must remain the last member. Members are initialised in declaration order and the thread
    // starts in the initialiser list, so everything watch() touches has to exist by then.
    std::thread watcher_;
};

// ---- reaching the service ---------------------------------------------------------------------

bool is_socket(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// GLib would start a bus of its own (dbus-launch) when the session has none; refuse instead.
bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A configured address is accepted as it stands; whether a bus answers there shows when
    // connecting.
    if (address != nullptr && *address != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The fallback is the per-user bus socket: with XDG_RUNTIME_DIR set to /run/user/1000, the
    // path tested is /run/user/1000/bus. A regular file of that name does not count.
    return runtime != nullptr && *runtime != '\0' && is_socket(std::string(runtime) + "/bus");
}

// The Secret Service proxy, when a service owns its name on the session bus. The name is
// never activated: activation could start a keyring that asks for a password.
std::expected<Owned<SecretService>, SecretFailure> connect(const Deadline& deadline) {
    if (!session_bus_known())
        return std::unexpected(no_access("no D-Bus session bus is available"));

    GError* raw = nullptr;
    Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &raw));
    OwnedError error(raw);
    if (!bus) {
        return std::unexpected(
            no_access(fmt::format("could not connect to the D-Bus session bus: {}",
                                  deadline.failure(error.get()).description)));
    }

    // GLib requires the error location to be null before each call, hence the reset here and
    // before the proxy is fetched.
    raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kSecretServiceName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kNameCheckTimeoutMs, deadline.cancellable(), &raw);
    error.reset(raw);
    if (reply == nullptr)
        return std::unexpected(deadline.failure(error.get()));
    // The "b" format writes a gboolean, which is int-sized, so a C++ bool would be too small a
    // target.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    // This test has to come before the proxy is requested, because talking to an unowned name
    // could make the bus start the service.
    if (!owned) {
        return std::unexpected(no_access("no Secret Service is running on the D-Bus session bus"));
    }

    raw = nullptr;
    // Opening the session here puts the negotiation for secret transfer under the deadline too,
    // before any item is touched.
    Owned<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw));
    error.reset(raw);
    if (!service)
        return std::unexpected(deadline.failure(error.get()));
    return service;
}

std::expected<OwnedTable, SecretFailure> attributes_of(const SecretEntry& entry) {
    for (const std::string* text : {&entry.service, &entry.account}) {
        // With an explicit length, g_utf8_validate also rejects embedded NULs. Without that, the
        // three bytes "a", NUL, "b" would pass through c_str() below and be searched for as "a".
        if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
            return std::unexpected(
                SecretFailure{SecretFailureKind::InvalidEntry,
                              "the service and account must be valid UTF-8 without NUL"});
        }
    }
    // The table has no destroy functions and copies nothing: its values point into `entry`, which
    // must therefore outlive it.
    OwnedTable table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(entry.account.c_str()));
    return table;
}

// Every item of every collection whose attributes match, locked ones included. Nothing is
// unlocked and no secret is transferred.
std::expected<ItemList, SecretFailure> search(SecretService* service, GHashTable* attributes,
                                              const Deadline& deadline) {
    GError* raw = nullptr;
    // Without a schema, matching rests on the two attributes alone, so an item that carries
    // further attributes is found too.
    ItemList found(secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL,
                                              deadline.cancellable(), &raw));
    OwnedError error(raw);
    // A null list also means that nothing matched, so only the error tells failure from an empty
    // result.
    if (error)
        return std::unexpected(deadline.failure(error.get()));
    return found;
}

// One locked match refuses the whole operation, even if the others are unlocked; an empty list
// passes. clear() depends on this to avoid deleting some matches and then meeting a locked one.
std::expected<void, SecretFailure> refuse_locked(const ItemList& found) {
    for (GList* node = found.items(); node != nullptr; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data))) {
            return std::unexpected(SecretFailure{
                SecretFailureKind::Locked, "the keyring collection holding the item is locked"});
        }
    }
    return {};
}

// The list must not be empty. The pointer is borrowed and lasts as long as `found`.
SecretItem* first_item(const ItemList& found) {
    return SECRET_ITEM(found.items()->data);
}

// The collection new items go to, when it can take one now.
std::expected<Owned<SecretCollection>, SecretFailure> default_collection(SecretService* service,
                                                                         const Deadline& deadline) {
    GError* raw = nullptr;
    Owned<SecretCollection> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &raw));
    OwnedError error(raw);
    if (error)
        return std::unexpected(deadline.failure(error.get()));
    // Null without an error means the default alias points to no collection.
    if (!collection)
        return std::unexpected(no_access("the Secret Service has no default collection"));
    if (secret_collection_get_locked(collection.get()))
        return std::unexpected(
            SecretFailure{SecretFailureKind::Locked, "the default keyring collection is locked"});
    return collection;
}

// One operation's shared frame: serialised, time-limited, connected, with its attributes. The
// delay a test asks for passes inside the time limit, once the service is reached.
template <class Body>
auto run_operation(std::chrono::milliseconds limit, std::chrono::milliseconds delay,
                   const SecretEntry& entry, Body&& body)
    -> decltype(body(static_cast<SecretService*>(nullptr), static_cast<GHashTable*>(nullptr),
                     std::declval<const Deadline&>())) {
    // Checked before locking, so a malformed entry fails at once without waiting or contacting the
    // bus.
    auto attributes = attributes_of(entry);
    if (!attributes)
        return std::unexpected(std::move(attributes.error()));
    // Taken before the Deadline starts, so time spent queueing behind another operation does not
    // count against the limit; a caller can thus wait longer than `limit` in total.
    std::lock_guard lock(operation_mutex());
    const Deadline deadline(limit);
    auto service = connect(deadline);
    if (!service)
        return std::unexpected(std::move(service.error()));
    // The sleep itself is not interrupted. With a limit of 100 ms and a delay of 300 ms it lasts
    // the full 300 ms, and the first call in the body then fails as timed out.
    if (delay > std::chrono::milliseconds::zero())
        std::this_thread::sleep_for(delay);
    return body(service->get(), attributes->get(), deadline);
}

}  // namespace

SecretServiceBackend::SecretServiceBackend(std::chrono::milliseconds time_limit,
                                           std::chrono::milliseconds answer_delay)
    : time_limit_(time_limit), answer_delay_(answer_delay) {}

std::expected<std::optional<std::string>, SecretFailure> SecretServiceBackend::lookup(
    const SecretEntry& entry) {
    return run_operation(
        time_limit_, answer_delay_, entry,
        [](SecretService* service, GHashTable* attributes,
           const Deadline& deadline) -> std::expected<std::optional<std::string>, SecretFailure> {
            auto found = search(service, attributes, deadline);
            if (!found)
                return std::unexpected(std::move(found.error()));
            // No match is a success holding an empty optional, distinct from a failure.
            if (found->empty())
                return std::nullopt;
            if (auto locked = refuse_locked(*found); !locked) {
                return std::unexpected(std::move(locked.error()));
            }

            SecretItem* item = first_item(*found);
            GError* raw = nullptr;
            // The search fetched no secrets, so the item has none to give until this call loads
            // it.
            const gboolean loaded =
                secret_item_load_secret_sync(item, deadline.cancellable(), &raw);
            OwnedError error(raw);
            if (!loaded || error) {
                // A load can be reported as unsuccessful without an error, and failure() needs one
                // to read.
                if (error)
                    return std::unexpected(deadline.failure(error.get()));
                return std::unexpected(no_access("the Secret Service did not hand out the secret"));
            }
            OwnedValue value(secret_item_get_secret(item));
            if (!value) {
                return std::unexpected(no_access("the Secret Service did not hand out the secret"));
            }
            gsize length = 0;
            // The bytes belong to `value`; the string returned below copies them before it is
            // released. Using the length keeps embedded NULs.
            const gchar* data = secret_value_get(value.get(), &length);
            if (!support::text::is_valid_utf8(std::string_view(data, length))) {
                return std::unexpected(SecretFailure{SecretFailureKind::BadData,
                                                     "the stored data is not valid UTF-8"});
            }
            return std::string(data, length);
        });
}

std::expected<void, SecretFailure> SecretServiceBackend::store(const SecretEntry& entry,
                                                               std::string_view value) {
    return run_operation(
        time_limit_, answer_delay_, entry,
        [&](SecretService* service, GHashTable* attributes,
            const Deadline& deadline) -> std::expected<void, SecretFailure> {
            auto found = search(service, attributes, deadline);
            if (!found)
                return std::unexpected(std::move(found.error()));
            if (auto locked = refuse_locked(*found); !locked) {
                return std::unexpected(std::move(locked.error()));
            }
            // The explicit size matters because a string_view need not end in NUL.
            OwnedValue secret(
                secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));

            GError* raw = nullptr;
            // Of several matches only the first is rewritten, the same position lookup() reads
            // from.
            if (!found->empty()) {
                // The existing item keeps its place and attributes and gets the new data.
                secret_item_set_secret_sync(first_item(*found), secret.get(),
                                            deadline.cancellable(), &raw);
                OwnedError error(raw);
                if (error)
                    return std::unexpected(deadline.failure(error.get()));
                return {};
            }

            auto collection = default_collection(service, deadline);
            if (!collection)
                return std::unexpected(std::move(collection.error()));
            // The service name doubles as the item's visible label. REPLACE overwrites an item
            // with equal attributes that appeared in this collection since the search, instead of
            // adding a duplicate.
            Owned<SecretItem> created(secret_item_create_sync(
                collection->get(), nullptr, attributes, entry.service.c_str(), secret.get(),
                SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(), &raw));
            OwnedError error(raw);
            if (error)
                return std::unexpected(deadline.failure(error.get()));
            if (!created)
                return std::unexpected(no_access("the Secret Service created no item"));
            return {};
        });
}

std::expected<void, SecretFailure> SecretServiceBackend::clear(const SecretEntry& entry) {
    return run_operation(
        time_limit_, answer_delay_, entry,
        [](SecretService* service, GHashTable* attributes,
           const Deadline& deadline) -> std::expected<void, SecretFailure> {
            auto found = search(service, attributes, deadline);
            if (!found)
                return std::unexpected(std::move(found.error()));
            if (auto locked = refuse_locked(*found); !locked) {
                return std::unexpected(std::move(locked.error()));
            }
            // Deletes every match, not just the first. An error stops the loop and earlier
            // deletions stand; with no matches the loop does nothing and the call succeeds, so
            // clearing twice is fine.
            for (GList* node = found->items(); node != nullptr; node = node->next) {
                GError* raw = nullptr;
                secret_item_delete_sync(SECRET_ITEM(node->data), deadline.cancellable(), &raw);
                OwnedError error(raw);
                if (error)
                    return std::unexpected(deadline.failure(error.get()));
            }
            return {};
        });
}

// Runs the checks of store() in the same order but writes nothing. The answer describes this
// moment only, as the keyring may be locked before a later store().
std::expected<void, SecretFailure> SecretServiceBackend::can_store(const SecretEntry& entry) {
    return run_operation(time_limit_, answer_delay_, entry,
                         [](SecretService* service, GHashTable* attributes,
                            const Deadline& deadline) -> std::expected<void, SecretFailure> {
                             auto found = search(service, attributes, deadline);
                             if (!found)
                                 return std::unexpected(std::move(found.error()));
                             if (auto locked = refuse_locked(*found); !locked)
                                 return std::unexpected(std::move(locked.error()));
                             // An unlocked existing item would be updated in place, so the state
                             // of the default collection does not matter.
                             if (!found->empty())
                                 return {};
                             auto collection = default_collection(service, deadline);
                             if (!collection)
                                 return std::unexpected(std::move(collection.error()));
                             return {};
                         });
}

// Contacts nothing yet: the constructor just keeps its two durations, and each operation connects
// for itself.
std::shared_ptr<SecretBackend> make_secret_service_backend() {
    return std::make_shared<SecretServiceBackend>();
}

}  // namespace brindlecove::platform::linux_layer
