#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The host's own configuration: the AI service key given to every accepted
// call, the test line's account and server, and the passwords of the users
// that may register. It holds secrets, so it comes from a file only its
// owner can read, and none of its values is ever logged or shown. Nothing
// has a built-in value: what the file does not give is not there.
//
// The file: UTF-8 lines "key = value"; blank lines and lines starting with
// "#" are skipped; spaces around key and value are dropped. Keys:
//   ai_key          the AI service key
//   line_login      the test line's login
//   line_password   the test line's password
//   line_server     the test line's server address
//   line_port       its port, 1 to 65535 (5060 when not given)
//   user.NAME       the password of user NAME (names compare without ASCII case)
namespace quor::host {

struct CQuorHostSettings {
    std::string aiKey;
    std::string lineLogin;
    std::string linePassword;
    std::string lineServer;
    std::int32_t linePort = 5060;
    std::vector<std::pair<std::string, std::string>> users;    // name, password

    // The password of a user, or null when the settings do not know the name.
    const std::string* PasswordOf(const std::string& userName) const;
};

// Parses the text of a settings file. On failure, why names the line and
// the key, never a value.
bool ParseHostSettings(const std::string& text, CQuorHostSettings& out, std::string& why);
// Reads and parses the file at path, refusing one that others may read.
bool LoadHostSettings(const std::string& path, CQuorHostSettings& out, std::string& why);

// ASCII-only case-insensitive equality, as the engine compares names.
bool SameTextNoCase(const std::string& a, const std::string& b);

}  // namespace quor::host
