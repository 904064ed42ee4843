#include "auth/auth_session.h"

namespace dovoz {

OrderedJson to_json(AuthSession const& session)
{
    OrderedJson out = OrderedJson::object();
    out["uid"] = session.uid;
    out["email"] = session.email;
    out["display_name"] = to_json_or_null(session.display_name);
    out["email_verified"] = session.email_verified;
    out["provider_id"] = session.provider_id;
    out["expires_at_ms"] = session.expires_at_ms;
    out["signed_in_at_ms"] = session.signed_in_at_ms;
    out["offline_local_only"] = session.offline_local_only;
    return out;
}

Result<AuthSession> auth_session_from_json(Json const& value)
{
    auto reader = TRY(ObjectReader::create(value));
    AuthSession session;
    session.uid = TRY(reader.required_string("uid"));
    session.email = TRY(reader.required_string("email"));
    session.display_name = TRY(reader.optional_string("display_name"));
    session.email_verified = TRY(reader.required_bool("email_verified"));
    session.provider_id = TRY(reader.required_string("provider_id"));
    session.expires_at_ms = TRY(reader.required_integer<std::int64_t>("expires_at_ms"));
    session.signed_in_at_ms = TRY(reader.required_integer<std::int64_t>("signed_in_at_ms"));
    session.offline_local_only = TRY(reader.required_bool("offline_local_only"));
    return session;
}

std::string stored_tokens_to_text(StoredAuthTokens const& tokens)
{
    OrderedJson out = OrderedJson::object();
    out["session"] = to_json(tokens.session);
    out["id_token"] = to_json_or_null(tokens.id_token);
    out["refresh_token"] = to_json_or_null(tokens.refresh_token);
    if (tokens.issuer) {
        OrderedJson issuer = OrderedJson::object();
        issuer["project_id"] = tokens.issuer->project_id;
        issuer["emulator_host"] = to_json_or_null(tokens.issuer->emulator_host);
        out["issuer"] = std::move(issuer);
    } else {
        out["issuer"] = nullptr;
    }
    return to_compact_json(out);
}

Result<StoredAuthTokens> stored_tokens_from_text(std::string_view text)
{
    auto value = TRY(parse_json_strict_without_excerpt(text));
    auto reader = TRY(ObjectReader::create(value));
    StoredAuthTokens tokens;
    tokens.session = TRY(auth_session_from_json(TRY(reader.required_value("session"))));
    tokens.id_token = TRY(reader.optional_string("id_token"));
    tokens.refresh_token = TRY(reader.optional_string("refresh_token"));
    if (auto const* issuer = reader.find("issuer"); issuer && !issuer->is_null()) {
        auto fields = TRY(ObjectReader::create(*issuer));
        tokens.issuer = SessionIssuer {
            TRY(fields.required_string("project_id")),
            TRY(fields.optional_string("emulator_host")),
        };
    }
    return tokens;
}

OrderedJson to_json(AuthStatusReport const& report)
{
    OrderedJson preview = OrderedJson::object();
    preview["project_id"] = report.config_preview.project_id;
    preview["auth_domain"] = report.config_preview.auth_domain;
    preview["app_id"] = report.config_preview.app_id;
    preview["google_client_id_configured"] = report.config_preview.google_client_id_configured;
    preview["api_key_configured"] = report.config_preview.api_key_configured;

    OrderedJson out = OrderedJson::object();
    out["signed_in"] = report.signed_in;
    out["session"] = to_json_or_null(report.session);
    out["email_auth_configured"] = report.email_auth_configured;
    out["google_oauth_configured"] = report.google_oauth_configured;
    out["missing_fields"] = report.missing_fields;
    out["config_preview"] = std::move(preview);
    out["identity_emulator_host"] = to_json_or_null(report.identity_emulator_host);
    out["session_elsewhere"] = to_json_or_null(report.session_elsewhere);
    return out;
}

} // namespace dovoz
