#pragma once
// ID tokens shaped as the identity service and its emulator hand them out,
// for sessions stored before their issuer was recorded: the header and
// claims are real base64url JSON, the signature is not (nothing checks it).

#include "platform/base64.h"
#include "platform/json.h"

#include <string>

namespace dovoz::testing {

inline std::string jwt_of(std::string const& header, std::string const& claims, std::string const& signature)
{
    return base64url_encode(header) + "." + base64url_encode(claims) + "." + signature;
}

inline Json id_token_claims(std::string const& project)
{
    return { { "iss", "https://securetoken.google.com/" + project }, { "aud", project }, { "sub", "uid-1" },
        { "email", "ada@example.com" } };
}

// Signed with RS256 by the service; this signature is only its shape.
inline std::string service_id_token(std::string const& project)
{
    return jwt_of(R"({"alg":"RS256","kid":"key-1","typ":"JWT"})", id_token_claims(project).dump(),
        "c2lnbmF0dXJlLW9mLXRoZS1zZXJ2aWNl");
}

// The emulator signs nothing: "alg" is "none" and the signature is empty.
inline std::string emulator_id_token(std::string const& project)
{
    return jwt_of(R"({"alg":"none","typ":"JWT"})", id_token_claims(project).dump(), "");
}

} // namespace dovoz::testing
