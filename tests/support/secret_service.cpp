/*
 * Talks to the Secret Service in two ways: through libsecret for storing and searching items, and
 * through plain D-Bus calls for what tests need besides, such as creating, locking and deleting a
 * collection. Both ways reach the session bus of the environment, so the variable must be set
 * before the first use. GLib objects are released by hand, and failures inside the helpers mostly
 * become exceptions that carry the GLib message. A LockedCollection keeps only its object path and
 * connects anew for each later request.
 */
#include "support/secret_service.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <stdexcept>

namespace dovoz::testing {

namespace {

constexpr char const* bus_name = "org.freedesktop.secrets";
constexpr char const* service_path = "/org/freedesktop/secrets";

// Returns a reference the caller must release, or null with the reason in why, which may itself be
// null. GLib shares one session connection within the process, so releasing it drops a reference
// and does not close the bus for others.
GDBusConnection* session_bus(std::string* why)
{
    // Asked first because GLib, without this variable, would look for a bus by other means and
    // might reach one the test was not meant to use.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        if (why)
            *why = "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is unset)";
        return nullptr;
    }
    GError* error = nullptr;
    auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (why)
            *why = std::string("the D-Bus session bus does not answer: ") + error->message;
        g_error_free(error);
    }
    return bus;
}

// Sends one blocking call to the Secret Service, waiting at most 10 seconds. A floating args is
// consumed, so callers pass a fresh g_variant_new() result and never release it. The caller owns
// the reply. A reply of another type than reply_type counts as an error too, so callers can unpack
// it without checking its shape.
GVariant* call(GDBusConnection* bus, char const* path, char const* interface, char const* method, GVariant* args,
    char const* reply_type)
{
    GError* error = nullptr;
    auto* reply = g_dbus_connection_call_sync(bus, bus_name, path, interface, method, args,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply) {
        // The text is copied out before the error that holds it is freed.
        std::string message = std::string(interface) + "." + method + " failed: " + error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    return reply;
}

// The attributes the vault gives its items; searching with fewer finds them too.
constexpr char const* vault_schema_name = "com.vorsel.dovoz.Credential";

// The table owns copies of its keys and values, so the strings passed in may go away; the caller
// releases the table. Storing sets with_schema so that the item carries the schema name, while
// reading leaves it out and matches on service and account alone.
GHashTable* attributes(std::string const& service, std::string const& account, bool with_schema = false)
{
    auto* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    if (with_schema)
        g_hash_table_insert(table, g_strdup("xdg:schema"), g_strdup(vault_schema_name));
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.c_str()));
    return table;
}

// Opens a session along with the connection, since secrets can only be transferred within one. The
// caller releases the result.
SecretService* connect_service()
{
    GError* error = nullptr;
    auto* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot reach the Secret Service: " + message);
    }
    return service;
}

} // namespace

std::optional<std::string> secret_service_absence()
{
    std::string why;
    auto* bus = session_bus(&why);
    if (!bus)
        return why;
    GError* error = nullptr;
    // The bus daemon itself answers this, so a service that could be started but is not running
    // counts as absent.
    auto* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", bus_name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        why = std::string("the session bus does not answer: ") + error->message;
        g_error_free(error);
        return why;
    }
    // GVariant writes a gboolean, which is as wide as an int; a C++ bool here would be overrun.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (!owned)
        return std::string("no Secret Service owns org.freedesktop.secrets on the session bus");
    return std::nullopt;
}

// A variable that is set but empty gives an empty string, not nullopt.
std::optional<std::string> session_bus_address()
{
    auto const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? std::optional<std::string>(address) : std::nullopt;
}

bool secret_service_required()
{
    auto const* value = std::getenv("DOVOZ_REQUIRE_SECRET_SERVICE");
    return value && std::string(value) == "1";
}

std::optional<std::string> read_secret_item(std::string const& service_name, std::string const& account)
{
    auto* service = connect_service();
    auto* wanted = attributes(service_name, account);
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL only one match would come back. Unlocking is not requested, so the
    // search raises no prompt for a locked item.
    auto* items = secret_service_search_sync(service, nullptr, wanted,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    g_hash_table_unref(wanted);
    g_object_unref(service);
    // A null list also means that nothing matched, so only error tells a failed search from an
    // empty one.
    if (error) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("search failed: " + message);
    }
    std::optional<std::string> value;
    // The first item with a loaded secret wins; those without one are skipped, and if none has one
    // the result is nullopt.
    for (auto* node = items; node && !value; node = node->next) {
        auto* secret = secret_item_get_secret(static_cast<SecretItem*>(node->data));
        if (!secret)
            continue;
        gsize length = 0;
        auto const* bytes = secret_value_get(secret, &length);
        // The length is passed along so that zero bytes inside the secret survive.
        value = std::string(bytes, length);
        secret_value_unref(secret);
    }
    g_list_free_full(items, g_object_unref);
    return value;
}

// Returns false when the store itself fails, but throws when the service cannot be reached. An
// item already there with the same attributes is replaced.
bool store_secret_item(std::string const& service_name, std::string const& account, std::string const& value)
{
    auto* service = connect_service();
    auto* wanted = attributes(service_name, account, true);
    auto* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    // The schema argument is null because the table already carries the schema name under
    // xdg:schema.
    auto stored = secret_service_store_sync(
        service, nullptr, wanted, SECRET_COLLECTION_DEFAULT, "dovoz test item", secret, nullptr, nullptr);
    secret_value_unref(secret);
    g_hash_table_unref(wanted);
    g_object_unref(service);
    return stored;
}

// The order matters: the collection is created, then filled while still unlocked, and locked last,
// as storing into a locked one would need an unlock prompt.
LockedCollection::LockedCollection(std::string const& service_name, std::string const& account, std::string const& value)
{
    auto* bus = session_bus(nullptr);
    if (!bus)
        throw std::runtime_error("no session bus");

    // gnome-keyring's own interface creates a collection from a password
    // without showing a prompt; the plain session carries it unencrypted.
    auto* opened = call(bus, service_path, "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    GVariant* output = nullptr;
    char const* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    // The "&o" format only borrows the path from the reply, so it is copied before the reply is
    // released.
    std::string session_path = session;
    g_variant_unref(output);
    g_variant_unref(opened);

    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
        g_variant_new_string("dovoz locked test"));
    char const password[] = "locked-test-password";
    // A secret as the service expects it: session path, parameters, value, content type. The array
    // holds 21 bytes with its closing zero, and sizeof minus 1 sends the 20 of the password.
    auto* master = g_variant_new("(o@ay@ays)", session_path.c_str(),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password - 1, 1), "text/plain");
    auto* created = call(bus, service_path, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &properties, master), "(o)");
    char const* collection = nullptr;
    g_variant_get(created, "(&o)", &collection);
    // From here on the path names the collection for the store, the lock, is_locked() and the
    // destructor.
    m_path = collection;
    g_variant_unref(created);

    auto* service = connect_service();
    auto* wanted = attributes(service_name, account, true);
    auto* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* error = nullptr;
    auto stored = secret_service_store_sync(
        service, nullptr, wanted, m_path.c_str(), "dovoz locked item", secret, nullptr, &error);
    secret_value_unref(secret);
    g_hash_table_unref(wanted);
    g_object_unref(service);
    if (!stored) {
        std::string message = error->message;
        g_error_free(error);
        g_object_unref(bus);
        throw std::runtime_error("storing in the test collection failed: " + message);
    }

    // The "^ao" format reads the array up to its closing null pointer.
    char const* objects[] = { m_path.c_str(), nullptr };
    auto* locked = call(bus, service_path, "org.freedesktop.Secret.Service", "Lock",
        g_variant_new("(^ao)", objects), "(aoo)");
    g_variant_unref(locked);
    g_object_unref(bus);
}

LockedCollection::~LockedCollection()
{
    auto* bus = session_bus(nullptr);
    if (!bus)
        return;
    // call() throws on failure, and an exception leaving a destructor would end the whole test
    // program.
    try {
        g_variant_unref(call(bus, m_path.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr, "(o)"));
    } catch (std::exception const&) {
        // The private service goes away with the test run anyway.
    }
    g_object_unref(bus);
}

// Asks the service at each call instead of remembering the lock, so a later unlock shows.
bool LockedCollection::is_locked() const
{
    auto* bus = session_bus(nullptr);
    if (!bus)
        throw std::runtime_error("no session bus");
    auto* reply = g_dbus_connection_call_sync(bus, bus_name, m_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply)
        throw std::runtime_error("cannot read the collection's Locked property");
    // The property arrives wrapped in a variant; the unpacked inner value is a reference of its
    // own and is released apart from the reply.
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    bool locked = g_variant_get_boolean(inner);
    g_variant_unref(inner);
    g_variant_unref(reply);
    return locked;
}

} // namespace dovoz::testing
