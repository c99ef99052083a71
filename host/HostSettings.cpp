/*
 * Reads the host's settings from a private file into a CQuorHostSettings. LoadHostSettings fetches
 * the text and ParseHostSettings walks it line by line, refusing the whole text at the first bad
 * line. The caller's struct changes only when everything was accepted.
 */
#include "host/HostSettings.h"

#include <charconv>

#include "platform/HostProcess.h"

namespace quor::host {

namespace {

constexpr std::size_t kMaxSettingsBytes = 1 << 20;

char FoldAscii(char c)
{
    // Bytes outside A to Z pass unchanged, so the non-ASCII parts of UTF-8 names match only when
    // their bytes are equal.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Trim(const std::string& s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    // Dropping "\r" lets files with CRLF line ends parse the same way.
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

}  // namespace

bool SameTextNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

// The result points into users and holds only until that vector is changed or destroyed.
const std::string* CQuorHostSettings::PasswordOf(const std::string& userName) const
{
    for (const auto& [name, password] : users)
        if (SameTextNoCase(name, userName))
            return &password;
    return nullptr;
}

bool ParseHostSettings(const std::string& text, CQuorHostSettings& out, std::string& why)
{
    CQuorHostSettings s;
    std::vector<std::string> seen;
    std::size_t pos = 0;
    int lineNo = 0;
    // pos moves one past each line end, so it exceeds the size after the last line. For "a=b\n" it
    // goes 0, 4, 5, and the second round sees an empty line.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++lineNo;
        if (line.empty() || line[0] == '#')
            continue;
        // The first "=" splits the line, so a value may hold more of them: "ai_key = x=y" gives
        // "x=y".
        const std::size_t eq = line.find('=');
        const std::string where = "line " + std::to_string(lineNo);
        if (eq == std::string::npos) {
            // Gives the line number alone, since a line without "=" could be a misplaced secret.
            why = where + ": not of the form key = value";
            return false;
        }
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        // Case is ignored here, so "user.A" and "user.a" clash and PasswordOf has at most one
        // match. The key names below must match in exact case.
        for (const std::string& k : seen) {
            if (SameTextNoCase(k, key)) {
                why = where + ": \"" + key + "\" is given twice";
                return false;
            }
        }
        seen.push_back(key);
        if (key == "ai_key") {
            s.aiKey = value;
        } else if (key == "line_login") {
            s.lineLogin = value;
        } else if (key == "line_password") {
            s.linePassword = value;
        } else if (key == "line_server") {
            s.lineServer = value;
        } else if (key == "line_port") {
            int port = 0;
            // from_chars stops at the first character that does not fit, so "5060x" fails the test
            // for the end; an empty value fails with an error code.
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || p != value.data() + value.size() || port < 1 || port > 65535) {
                why = where + ": line_port must be a number from 1 to 65535";
                return false;
            }
            s.linePort = port;
        } else if (key.rfind("user.", 0) == 0 && key.size() > 5) {
            // The size test sends "user." without a name to the unknown-key error.
            s.users.emplace_back(key.substr(5), value);
        } else {
            why = where + ": unknown key (known: ai_key, line_login, line_password, line_server, line_port, user.NAME)";
            return false;
        }
    }
    out = std::move(s);
    return true;
}

bool LoadHostSettings(const std::string& path, CQuorHostSettings& out, std::string& why)
{
    std::string text;
    const platform::PrivateFileStatus status = platform::ReadPrivateFile(path.c_str(), kMaxSettingsBytes, text);
    if (status != platform::PrivateFileStatus::Ok) {
        why = "the settings file " + path + " " + platform::PrivateFileStatusText(status);
        return false;
    }
    if (!ParseHostSettings(text, out, why)) {
        why = "the settings file " + path + ", " + why;
        return false;
    }
    return true;
}

}  // namespace quor::host
