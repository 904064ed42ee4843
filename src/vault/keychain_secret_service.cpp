// The OS credential store on Linux: items of the freedesktop Secret Service
// (GNOME Keyring, KWallet) through libsecret, keyed by the attributes
// "service" and "account".

#include "vault/keychain_backend.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace dovoz::keychain {

namespace {

// Shared by store, read and remove, so all three address the same items. With SECRET_SCHEMA_NONE
// libsecret also matches on the schema name, so renaming it would hide items already stored. The
// null name ends the attribute list.
SecretSchema const credential_schema = {
    "com.vorsel.dovoz.Credential",
    SECRET_SCHEMA_NONE,
    {
        { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Deleters that let unique_ptr own GLib and libsecret objects. unique_ptr skips its deleter for
// null, so none of them has to test for it.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    // Frees the list nodes and drops one reference on each item, so an item pointer taken from the
    // list is valid only while the list is.
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// Copies the text, so the result outlives the GError. The detail is the domain and the code, such
// as "g-dbus-error-quark 2"; a null error gets a fixed text.
StoreError describe(GError const* error)
{
    if (!error)
        return { "unknown", "The Secret Service failed without saying why" };
    return { std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code), error->message };
}

// Errors that mean nobody answers for the Secret Service on this session.
bool means_service_absent(GError const* error)
{
    // Error codes are unique only within their domain, so the domain is compared before the code.
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
        }
    }
    // A locked store is grouped with an absent one, because read reports both as Unavailable
    // rather than Failed.
    return error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
}

// Takes std::string because the C call needs NUL-terminated text, which a string_view does not
// promise. The trailing nullptr ends the argument list.
AttributesPtr attributes_for(std::string const& service, std::string const& account)
{
    return AttributesPtr(secret_attributes_build(
        &credential_schema, "service", service.c_str(), "account", account.c_str(), nullptr));
}

// A connection to the service with a session for moving secrets.
ServicePtr connect(ErrorPtr& error)
{
    // GLib expects the error pointer to start as null, and fills it only on failure. It goes into
    // the owner straight after the call, so every return path frees it.
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    error.reset(raw);
    return service;
}

} // namespace

std::optional<StoreError> store(std::string_view service_name, std::string_view account, std::string_view label,
    std::string_view value)
{
    ErrorPtr error;
    auto service = connect(error);
    if (!service)
        return describe(error.get());
    auto attributes = attributes_for(std::string(service_name), std::string(account));
    // A value of its own length, so a NUL inside the text is kept; libsecret
    // copies it into memory that it clears when freed.
    ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GError* raw = nullptr;
    // The temporary label string lives until the end of this full expression, which is long enough
    // because the call is synchronous.
    auto stored = secret_service_store_sync(service.get(), &credential_schema, attributes.get(),
        SECRET_COLLECTION_DEFAULT, std::string(label).c_str(), secret.get(), nullptr, &raw);
    error.reset(raw);
    if (!stored)
        return describe(error.get());
    return std::nullopt;
}

ReadOutcome read(std::string_view service_name, std::string_view account)
{
    ReadOutcome outcome;
    ErrorPtr error;
    auto service = connect(error);
    if (!service) {
        // Not even a connection: no bus, or no Secret Service on it.
        outcome.kind = ReadOutcome::Kind::Unavailable;
        outcome.error = describe(error.get());
        return outcome;
    }
    auto attributes = attributes_for(std::string(service_name), std::string(account));
    // No SECRET_SEARCH_UNLOCK: a locked item stays locked, and nothing prompts.
    GError* raw = nullptr;
    // SECRET_SEARCH_LOAD_SECRETS fetches the value along with the item; without it
    // secret_item_get_secret below would return null. As SECRET_SEARCH_ALL is not set, libsecret
    // returns at most one match.
    ItemListPtr items(secret_service_search_sync(
        service.get(), &credential_schema, attributes.get(), SECRET_SEARCH_LOAD_SECRETS, nullptr, &raw));
    error.reset(raw);
    // The error is tested and not the list, because a null GList is simply an empty one: no match.
    if (error) {
        outcome.kind = means_service_absent(error.get()) ? ReadOutcome::Kind::Unavailable : ReadOutcome::Kind::Failed;
        outcome.error = describe(error.get());
        return outcome;
    }
    bool saw_locked = false;
    for (GList* node = items.get(); node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) {
            // Remembered rather than returned at once, so that a readable item further along would
            // still win.
            saw_locked = true;
            continue;
        }
        ValuePtr secret(secret_item_get_secret(item));
        // An unlocked item whose secret was not loaded is passed over; if nothing else turns up,
        // the outcome is Missing.
        if (!secret)
            continue;
        gsize length = 0;
        auto const* bytes = secret_value_get(secret.get(), &length);
        outcome.kind = ReadOutcome::Kind::Found;
        // The bytes belong to the SecretValue, so they are copied before it is released. Passing
        // the length keeps NULs inside the text.
        outcome.value.assign(bytes, length);
        return outcome;
    }
    // Reached when nothing was readable. A single locked item gives Unavailable, since a value
    // exists but cannot be seen; an empty list gives Missing.
    outcome.kind = saw_locked ? ReadOutcome::Kind::Unavailable : ReadOutcome::Kind::Missing;
    return outcome;
}

std::optional<StoreError> remove(std::string_view service_name, std::string_view account)
{
    ErrorPtr error;
    auto service = connect(error);
    // Unlike read, a missing service is an error here, as it is in store: the caller must learn
    // that nothing was changed.
    if (!service)
        return describe(error.get());
    auto attributes = attributes_for(std::string(service_name), std::string(account));
    GError* raw = nullptr;
    // False without an error means there was nothing to remove.
    secret_service_clear_sync(service.get(), &credential_schema, attributes.get(), nullptr, &raw);
    error.reset(raw);
    if (error)
        return describe(error.get());
    return std::nullopt;
}

} // namespace dovoz::keychain
