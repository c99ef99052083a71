/*
 * A key-and-value store kept in the file system: each key is a directory under a machine or user
 * root, and its values are lines of one text file inside it. An operation checks its path, picks
 * the root, takes that root's lock, finds or creates the key directory, then reads or changes it.
 * Writers hold the lock from reading a values file to renaming the new one into place, so no other
 * writer's update is lost in between. The helpers that touch directories take no lock themselves
 * and rely on the caller's. Registration scripts apply or remove a whole tree of keys under one
 * lock.
 */
#include "platform/com/ComRegistry.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/com/ComObject.h"

namespace quor::com {

namespace {

// The store's own files sit beside the subkey directories. Their shared ".quor-" prefix is refused
// by ValidKeyName, so no key can collide with them.
constexpr const char* kValuesFile = ".quor-values";
constexpr const char* kLockFile = ".quor-lock";
constexpr const char* kTempPrefix = ".quor-tmp-";
constexpr const char* kHeader = "QUOR-VALUES 1\n";
// A values file is a handful of lines; anything this big is not ours.
constexpr std::size_t kMaxValuesFile = 1 << 20;

// Guards both root strings below; readers copy a root out under it and then work on the copy.
std::mutex g_rootsMutex;
std::string g_machineRoot;
std::string g_userRoot;

// Folds ASCII letters only and ignores the locale, so every process matches names alike. Other
// bytes must be equal.
char Fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

// A key name becomes a directory name, so anything that would lead out of the parent directory or
// cut the name short is refused. The reserved prefix is matched without case: ".QUOR-x" is refused
// too.
bool ValidKeyName(std::string_view name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    if (name.size() >= 6 && SameName(name.substr(0, 6), ".quor-"))
        return false;
    return true;
}

// The empty name is valid. NUL is refused because Unescape rejects it, and a file holding one
// could not be read back.
bool ValidValueName(std::string_view name)
{
    return name.find('\0') == std::string_view::npos;
}

// Cuts the path at backslashes: "A\B" gives A and B, and an empty path gives no names, which
// stands for the root. A leading, trailing or doubled backslash leaves an empty piece and fails.
// After a failure, out may still hold the names before the bad one.
bool SplitPath(std::string_view path, std::vector<std::string>& out)
{
    out.clear();
    if (path.empty())
        return true;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('\\', start);
        const std::string_view name = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (!ValidKeyName(name))
            return false;
        out.emplace_back(name);
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// A relative XDG_DATA_HOME or HOME is ignored, so the store never depends on the current
// directory. With HOME=/home/u and no XDG_DATA_HOME the result is
// /home/u/.local/share/quor-com/classes.
std::string DefaultUserRoot()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr && home[0] == '/' ? home : "/root") + "/.local/share";
    }
    return base + "/quor-com/classes";
}

// Owns one descriptor, with a negative number meaning none. Copying is deleted because two owners
// would close the same number twice.
class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    ~CFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Creates each prefix in turn: for "/a/b" the empty piece before the first slash is skipped, then
// "/a" and "/a/b" are made. EEXIST is accepted, since parents usually exist and another process
// may be creating them too; the final stat catches a plain file standing in the way.
bool MakeDirs(const std::string& path)
{
    std::string partial;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const std::size_t next = path.find('/', pos);
        partial = path.substr(0, next == std::string::npos ? path.size() : next);
        pos = next == std::string::npos ? path.size() + 1 : next + 1;
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Holds the root's lock file locked for the life of the object.
class CRootLock {
public:
    // Failure is not thrown, so callers must test Held() before touching the store. An flock lock
    // belongs to the open file description, hence two objects in one process exclude each other
    // just as two processes do. Taking a second lock on the same root in one thread would block
    // forever if either is exclusive.
    CRootLock(const std::string& root, bool exclusive, bool create)
    {
        if (create && !MakeDirs(root))
            return;
        const std::string file = root + "/" + kLockFile;
        if (!exclusive) {
            // Readers need no write access: a user reads the machine root it
            // may not change. Where no writer ever made the lock file there is
            // nothing to wait for, and renames keep every file whole anyway.
            m_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (m_fd < 0) {
                m_held = errno == ENOENT;
                return;
            }
        } else {
            m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (m_fd < 0)
                return;
        }
        // A signal can interrupt the wait; EINTR just means waiting again.
        while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
        m_held = true;
    }
    ~CRootLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);               // closing drops the lock
    }
    CRootLock(const CRootLock&) = delete;
    CRootLock& operator=(const CRootLock&) = delete;
    bool Held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

// Uses lstat, so a symbolic link does not count as a directory even when it points to one. Key
// lookup therefore follows no links below the root.
bool IsDirectory(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of dir whose name equals name without regard to case; the
// smallest such name when several differ only in case.
std::optional<std::string> FindChild(const std::string& dir, std::string_view name)
{
    // The whole directory is scanned because the file system may tell case apart. Picking the
    // smallest match makes the choice independent of readdir order: "ABC" wins over "abc".
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        const std::string_view entry(e->d_name);
        if (SameName(entry, name) && (!found || entry < *found))
            found = std::string(entry);
    }
    ::closedir(d);
    if (found && !IsDirectory(dir + "/" + *found))
        return std::nullopt;
    return found;
}

// The directory of an existing key, or nothing.
std::optional<std::string> ResolveKey(const std::string& root, const std::vector<std::string>& names)
{
    // Each level continues from the spelling found on disk, not the one the caller gave.
    std::string dir = root;
    if (!IsDirectory(dir))
        return std::nullopt;
    for (const std::string& n : names) {
        auto child = FindChild(dir, n);
        if (!child)
            return std::nullopt;
        dir += "/" + *child;
    }
    return dir;
}

// Existing levels keep their spelling: creating soft\App where "Soft" exists yields Soft/App. The
// root must exist already, which CRootLock sees to when told to create it.
std::optional<std::string> CreateKeyDirs(const std::string& root, const std::vector<std::string>& names)
{
    std::string dir = root;
    for (const std::string& n : names) {
        auto child = FindChild(dir, n);
        if (child) {
            dir += "/" + *child;
            continue;
        }
        dir += "/" + n;
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return std::nullopt;
        // After EEXIST the name may belong to a plain file or a link, which cannot serve as a key.
        if (!IsDirectory(dir))
            return std::nullopt;
    }
    return dir;
}

// Missing is the normal state of a key without values, and callers treat it as an empty list.
// Damaged must stay separate: it stops a writer from replacing a file whose contents it could not
// read.
enum class ReadResult { Ok, Missing, Damaged };

ReadResult ReadValues(const std::string& dir, std::vector<StoreValue>& out)
{
    out.clear();
    const std::string file = dir + "/" + kValuesFile;
    // With O_NOFOLLOW a symbolic link in place of the file fails to open and is reported as
    // Damaged.
    CFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Damaged;
    std::string data;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::Damaged;
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
        // Tested after each block, so an oversized file is given up just past the limit instead of
        // being loaded whole.
        if (data.size() > kMaxValuesFile)
            return ReadResult::Damaged;
    }
    return ParseValuesFile(data.data(), data.size(), out) ? ReadResult::Ok : ReadResult::Damaged;
}

// One write may take only part of the data; done moves on by what was taken and the rest is sent
// again.
bool WriteAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Written beside the old file and renamed over it: a reader, even one
// without the lock, sees one whole version or the other.
bool WriteValues(const std::string& dir, const std::vector<StoreValue>& values)
{
    std::string temp = dir + "/" + kTempPrefix + "XXXXXX";
    // mkstemp fills in the XXXXXX within temp itself, so temp then holds the real name that rename
    // and unlink need.
    const int raw = ::mkstemp(temp.data());
    if (raw < 0)
        return false;
    CFd fd(raw);
    const std::string text = FormatValuesFile(values);
    // mkstemp makes the file private to its owner, so the mode is widened to let other users read
    // it. The contents are synced before the rename; otherwise a crash could leave the final name
    // on a file whose data never reached the disk.
    if (::fchmod(fd.Get(), 0644) != 0 || !WriteAll(fd.Get(), text) || ::fsync(fd.Get()) != 0 ||
        ::rename(temp.c_str(), (dir + "/" + kValuesFile).c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Syncing the directory makes the rename itself last through a crash. The new values are
    // already in place by now, so a failure here is not reported.
    CFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() >= 0)
        ::fsync(dirFd.Get());
    return true;
}

// A path that is already gone counts as removed. A symbolic link is unlinked itself and its target
// left alone, because lstat does not follow it.
bool RemoveTree(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0;
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr)
        return false;
    // Names are gathered and the directory closed before descending, so nothing is deleted in
    // mid-scan and deep trees do not pile up open descriptors.
    std::vector<std::string> entries;
    while (dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (n != "." && n != "..")
            entries.emplace_back(n);
    }
    ::closedir(d);
    bool ok = true;
    // The call stands before "&& ok" so that the remaining entries are still removed after one has
    // failed.
    for (const std::string& e : entries)
        ok = RemoveTree(path + "/" + e) && ok;
    return ::rmdir(path.c_str()) == 0 && ok;
}

// Leaves out the store's own files and anything that is not a real directory. Sorting hides the
// arbitrary order of readdir from callers.
std::vector<std::string> SubKeysOf(const std::string& dir)
{
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (ValidKeyName(n) && IsDirectory(dir + "/" + std::string(n)))
            out.emplace_back(n);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// The pointer leads into the vector and holds only until an element is added or erased.
StoreValue* FindValue(std::vector<StoreValue>& values, std::string_view name)
{
    for (StoreValue& v : values)
        if (SameName(v.name, name))
            return &v;
    return nullptr;
}

// --- values file text

void AppendEscaped(std::string& out, std::string_view field)
{
    // An empty field needs a visible mark, since the parser refuses a field of no characters. A
    // real "@" is written as %40, so the two cannot be confused.
    if (field.empty()) {
        out += '@';
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (char ch : field) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would
        // pass the "< 0x21" test. As it is they go out unchanged, while a space (0x20) becomes
        // %20, which leaves plain spaces and newlines free to separate fields and lines.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c == 0x7F || c == '%' || c == '@') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reverses AppendEscaped and refuses raw characters that it would have escaped. It is more lenient
// on escapes: lower-case hex digits and needless ones such as %41 are accepted.
bool Unescape(std::string_view field, std::string& out)
{
    out.clear();
    if (field == "@")
        return true;
    if (field.empty())
        return false;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '@' || static_cast<unsigned char>(c) < 0x21 || c == 0x7F)
            return false;
        if (c != '%') {
            out += c;
            continue;
        }
        // Both hex digits must be inside the field: for "%4" the size is 2 and 0 + 2 >= 2 fails,
        // while "%41" passes.
        if (i + 2 >= field.size())
            return false;
        const int hi = HexValue(field[i + 1]);
        const int lo = HexValue(field[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        const char decoded = static_cast<char>(hi << 4 | lo);
        if (decoded == '\0')
            return false;
        out += decoded;
        i += 2;
    }
    return true;
}

// Takes plain decimal without sign or leading zeros, so each number has one spelling. Ten digits
// at most cannot overflow the 64-bit sum; the range test then accepts 4294967295 and refuses
// 4294967296.
bool ParseNumber(std::string_view text, std::uint32_t& out)
{
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0'))
        return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu)
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// --- scripts

bool Replace(std::string_view text, const ScriptReplacements& replacements, std::string& out)
{
    // Text between two percent signs is a name to look up without case: if X stands for "Foo",
    // "%X%.1" becomes "Foo.1", and "%%" gives a single percent sign. Inserted text is not scanned
    // again. An unknown name or an unpaired sign fails and leaves out partly filled.
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find('%', i + 1);
        if (end == std::string_view::npos)
            return false;
        const std::string_view name = text.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out += '%';
        } else {
            const auto it = std::find_if(replacements.begin(), replacements.end(),
                                         [&](const auto& r) { return SameName(r.first, name); });
            if (it == replacements.end())
                return false;
            out += it->second;
        }
        i = end;
    }
    return true;
}

// The script with every replacement made and every name checked, so a bad
// script fails before the store is touched.
bool PrepareKeys(const std::vector<ScriptKey>& in, const ScriptReplacements& r, std::vector<ScriptKey>& out)
{
    // Names are checked after replacement, since the inserted text may itself hold a slash or a
    // NUL. A Dword value has only its name replaced.
    out.clear();
    for (const ScriptKey& k : in) {
        ScriptKey p;
        p.flag = k.flag;
        if (!Replace(k.name, r, p.name) || !ValidKeyName(p.name))
            return false;
        for (const StoreValue& v : k.values) {
            StoreValue pv = v;
            if (!Replace(v.name, r, pv.name) || !ValidValueName(pv.name))
                return false;
            if (v.type == StoreValue::Type::String &&
                (!Replace(v.text, r, pv.text) || pv.text.find('\0') != std::string::npos))
                return false;
            p.values.push_back(std::move(pv));
        }
        if (!PrepareKeys(k.children, r, p.children))
            return false;
        out.push_back(std::move(p));
    }
    return true;
}

// Works from parent to child and stops at the first error; keys and values written before it stay
// in the store. Expects the exclusive lock to be held and the keys to have come through
// PrepareKeys.
HRESULT RegisterKeys(const std::string& dir, const std::vector<ScriptKey>& keys)
{
    for (const ScriptKey& k : keys) {
        auto existing = FindChild(dir, k.name);
        // The old key goes with all its subkeys and values, so nothing from an earlier
        // registration survives in the new one.
        if (existing && k.flag == ScriptKey::Flag::ForceRemove) {
            if (!RemoveTree(dir + "/" + *existing))
                return REGDB_E_WRITEREGDB;
            existing.reset();
        }
        const std::string keyDir = dir + "/" + (existing ? *existing : k.name);
        if (!existing && ::mkdir(keyDir.c_str(), 0755) != 0 && errno != EEXIST)
            return REGDB_E_WRITEREGDB;
        // Script values are merged into those already there, and values the script does not name
        // are kept. A key without script values has its file left alone.
        if (!k.values.empty()) {
            std::vector<StoreValue> values;
            if (ReadValues(keyDir, values) == ReadResult::Damaged)
                return REGDB_E_READREGDB;
            for (const StoreValue& v : k.values) {
                // The whole entry is replaced, so the name takes the script's spelling, unlike in
                // StoreSetValue, which keeps the old one.
                if (StoreValue* old = FindValue(values, v.name))
                    *old = v;
                else
                    values.push_back(v);
            }
            if (!WriteValues(keyDir, values))
                return REGDB_E_WRITEREGDB;
        }
        const HRESULT hr = RegisterKeys(keyDir, k.children);
        if (Failed(hr))
            return hr;
    }
    return S_OK;
}

// Mirrors RegisterKeys, but keys that are already absent are skipped, so running it twice does no
// harm. Script values are not removed one by one; they go when their key goes.
HRESULT UnregisterKeys(const std::string& dir, const std::vector<ScriptKey>& keys)
{
    for (const ScriptKey& k : keys) {
        const auto existing = FindChild(dir, k.name);
        if (!existing)
            continue;
        const std::string keyDir = dir + "/" + *existing;
        if (k.flag == ScriptKey::Flag::ForceRemove) {
            if (!RemoveTree(keyDir))
                return REGDB_E_WRITEREGDB;
            continue;
        }
        const HRESULT hr = UnregisterKeys(keyDir, k.children);
        if (Failed(hr))
            return hr;
        // Children were handled first, so a Normal key is removed only if no subkey is left. If
        // the script made P\C and something else added P\D, C goes and P stays for D. Remaining
        // values do not hold a key back, and a key with neither the Normal nor the ForceRemove
        // flag stays.
        if (k.flag == ScriptKey::Flag::Normal && SubKeysOf(keyDir).empty() && !RemoveTree(keyDir))
            return REGDB_E_WRITEREGDB;
    }
    return S_OK;
}

}  // namespace

// Both roots change under one lock, and an empty string brings back that scope's default. An
// operation that has already fetched its root finishes on the old one.
void SetStoreRoots(const std::string& machineRoot, const std::string& userRoot)
{
    std::lock_guard lock(g_rootsMutex);
    g_machineRoot = machineRoot;
    g_userRoot = userRoot;
}

std::string StoreRoot(StoreScope scope)
{
    std::lock_guard lock(g_rootsMutex);
    if (scope == StoreScope::Machine)
        return g_machineRoot.empty() ? std::string("/var/lib/quor-com/classes") : g_machineRoot;
    return g_userRoot.empty() ? DefaultUserRoot() : g_userRoot;
}

// Writes one line per value, made of a type letter, the escaped name and the data. A Dword named
// "a b" with the number 7 becomes "D a%20b 7".
std::string FormatValuesFile(const std::vector<StoreValue>& values)
{
    std::string out = kHeader;
    for (const StoreValue& v : values) {
        out += v.type == StoreValue::Type::Dword ? "D " : "S ";
        AppendEscaped(out, v.name);
        out += ' ';
        if (v.type == StoreValue::Type::Dword)
            out += std::to_string(v.number);
        else
            AppendEscaped(out, v.text);
        out += '\n';
    }
    return out;
}

// Accepts a file whole or not at all: values gather in a local list and reach out only at the end,
// so a failure leaves out empty. In the line "S @ Hello%20World" the gap is at index 3, the name
// is empty and the text is "Hello World".
bool ParseValuesFile(const char* data, std::size_t size, std::vector<StoreValue>& out)
{
    out.clear();
    const std::string_view text(data, size);
    const std::string_view header(kHeader);
    if (text.substr(0, header.size()) != header)
        return false;
    std::size_t pos = header.size();
    std::vector<StoreValue> values;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            return false;                       // a last line without its newline: torn
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() < 2 || line[1] != ' ')
            return false;
        // Spaces inside fields are escaped, so a well-formed line has exactly two: one after the
        // type letter and this one.
        const std::size_t gap = line.find(' ', 2);
        if (gap == std::string_view::npos || line.find(' ', gap + 1) != std::string_view::npos)
            return false;
        StoreValue v;
        if (!Unescape(line.substr(2, gap - 2), v.name))
            return false;
        const std::string_view field = line.substr(gap + 1);
        if (line[0] == 'S') {
            v.type = StoreValue::Type::String;
            if (!Unescape(field, v.text))
                return false;
        } else if (line[0] == 'D') {
            v.type = StoreValue::Type::Dword;
            if (!ParseNumber(field, v.number))
                return false;
        } else {
            return false;
        }
        // Names must be unique without regard to case, because lookups stop at the first match and
        // would never reach a second.
        if (FindValue(values, v.name) != nullptr)
            return false;
        values.push_back(std::move(v));
    }
    out = std::move(values);
    return true;
}

// Succeeds as well when the key already exists. An empty path creates just the root.
HRESULT StoreCreateKey(StoreScope scope, std::string_view path)
{
    return ComGuard([&]() -> HRESULT {
        std::vector<std::string> names;
        if (!SplitPath(path, names))
            return E_INVALIDARG;
        const std::string root = StoreRoot(scope);
        CRootLock lock(root, true, true);
        if (!lock.Held())
            return REGDB_E_WRITEREGDB;
        return CreateKeyDirs(root, names) ? S_OK : REGDB_E_WRITEREGDB;
    });
}

// Creates the key when needed, then reads, changes and rewrites its values under one exclusive
// lock. An empty path stores the value on the root itself.
HRESULT StoreSetValue(StoreScope scope, std::string_view path, const StoreValue& value)
{
    return ComGuard([&]() -> HRESULT {
        std::vector<std::string> names;
        if (!SplitPath(path, names) || !ValidValueName(value.name) ||
            (value.type == StoreValue::Type::String && value.text.find('\0') != std::string::npos))
            return E_INVALIDARG;
        const std::string root = StoreRoot(scope);
        CRootLock lock(root, true, true);
        if (!lock.Held())
            return REGDB_E_WRITEREGDB;
        const auto dir = CreateKeyDirs(root, names);
        if (!dir)
            return REGDB_E_WRITEREGDB;
        std::vector<StoreValue> values;
        // A damaged file is left as it is; writing now would drop every value in it.
        if (ReadValues(*dir, values) == ReadResult::Damaged)
            return REGDB_E_READREGDB;
        if (StoreValue* old = FindValue(values, value.name)) {
            // An update in different case keeps the name as first written: setting "PATH" over
            // "Path" changes the data and leaves "Path".
            const std::string keptName = old->name;
            *old = value;
            old->name = keptName;
        } else {
            values.push_back(value);
        }
        return WriteValues(*dir, values) ? S_OK : REGDB_E_WRITEREGDB;
    });
}

// The guard is needed here too, since building the strings can throw before StoreSetValue sets up
// its own. The lock is left to StoreSetValue.
HRESULT StoreSetString(StoreScope scope, std::string_view path, std::string_view name, std::string_view text)
{
    return ComGuard([&]() -> HRESULT {
        StoreValue v;
        v.name = std::string(name);
        v.type = StoreValue::Type::String;
        v.text = std::string(text);
        return StoreSetValue(scope, path, v);
    });
}

HRESULT StoreSetDword(StoreScope scope, std::string_view path, std::string_view name, std::uint32_t number)
{
    return ComGuard([&]() -> HRESULT {
        StoreValue v;
        v.name = std::string(name);
        v.type = StoreValue::Type::Dword;
        v.number = number;
        return StoreSetValue(scope, path, v);
    });
}

// A key that exists but has no values file yields S_OK and an empty list; only an absent key gives
// REGDB_E_KEYMISSING.
HRESULT StoreGetValues(StoreScope scope, std::string_view path, std::vector<StoreValue>& out)
{
    return ComGuard([&]() -> HRESULT {
        out.clear();
        std::vector<std::string> names;
        if (!SplitPath(path, names))
            return E_INVALIDARG;
        const std::string root = StoreRoot(scope);
        if (!IsDirectory(root))
            return REGDB_E_KEYMISSING;
        CRootLock lock(root, false, false);
        if (!lock.Held())
            return REGDB_E_READREGDB;
        const auto dir = ResolveKey(root, names);
        if (!dir)
            return REGDB_E_KEYMISSING;
        switch (ReadValues(*dir, out)) {
        case ReadResult::Ok:
        case ReadResult::Missing:
            return S_OK;
        case ReadResult::Damaged:
            break;
        }
        return REGDB_E_READREGDB;
    });
}

// Reads all the key's values and picks one, so a damaged line anywhere in the file fails this
// lookup too. On failure out is left untouched.
HRESULT StoreGetValue(StoreScope scope, std::string_view path, std::string_view name, StoreValue& out)
{
    return ComGuard([&]() -> HRESULT {
        std::vector<StoreValue> values;
        const HRESULT hr = StoreGetValues(scope, path, values);
        if (Failed(hr))
            return hr;
        StoreValue* v = FindValue(values, name);
        if (v == nullptr)
            return REGDB_E_INVALIDVALUE;
        out = *v;
        return S_OK;
    });
}

HRESULT StoreGetString(StoreScope scope, std::string_view path, std::string_view name, std::string& out)
{
    return ComGuard([&]() -> HRESULT {
        StoreValue v;
        const HRESULT hr = StoreGetValue(scope, path, name, v);
        if (Failed(hr))
            return hr;
        // A value of the other type is reported just like an absent one; nothing is converted.
        if (v.type != StoreValue::Type::String)
            return REGDB_E_INVALIDVALUE;
        out = v.text;
        return S_OK;
    });
}

HRESULT StoreGetDword(StoreScope scope, std::string_view path, std::string_view name, std::uint32_t& out)
{
    return ComGuard([&]() -> HRESULT {
        StoreValue v;
        const HRESULT hr = StoreGetValue(scope, path, name, v);
        if (Failed(hr))
            return hr;
        if (v.type != StoreValue::Type::Dword)
            return REGDB_E_INVALIDVALUE;
        out = v.number;
        return S_OK;
    });
}

HRESULT StoreDeleteValue(StoreScope scope, std::string_view path, std::string_view name)
{
    return ComGuard([&]() -> HRESULT {
        std::vector<std::string> names;
        if (!SplitPath(path, names))
            return E_INVALIDARG;
        const std::string root = StoreRoot(scope);
        // Tested before locking: without the root directory the lock file could not be created,
        // and a missing key would show up as a write error.
        if (!IsDirectory(root))
            return REGDB_E_KEYMISSING;
        CRootLock lock(root, true, false);
        if (!lock.Held())
            return REGDB_E_WRITEREGDB;
        const auto dir = ResolveKey(root, names);
        if (!dir)
            return REGDB_E_KEYMISSING;
        std::vector<StoreValue> values;
        if (ReadValues(*dir, values) == ReadResult::Damaged)
            return REGDB_E_READREGDB;
        // Uses an iterator rather than FindValue because erase needs one. Removing the last value
        // leaves a file holding just the header, and the key stays.
        const auto it = std::find_if(values.begin(), values.end(),
                                     [&](const StoreValue& v) { return SameName(v.name, name); });
        if (it == values.end())
            return REGDB_E_INVALIDVALUE;
        values.erase(it);
        return WriteValues(*dir, values) ? S_OK : REGDB_E_WRITEREGDB;
    });
}

// Deleting an absent key returns S_FALSE, which is still a success code, so callers need not check
// first.
HRESULT StoreDeleteTree(StoreScope scope, std::string_view path)
{
    return ComGuard([&]() -> HRESULT {
        std::vector<std::string> names;
        // The root itself is never removed this way.
        if (!SplitPath(path, names) || names.empty())
            return E_INVALIDARG;
        const std::string root = StoreRoot(scope);
        if (!IsDirectory(root))
            return S_FALSE;
        CRootLock lock(root, true, false);
        if (!lock.Held())
            return REGDB_E_WRITEREGDB;
        const auto dir = ResolveKey(root, names);
        if (!dir)
            return S_FALSE;
        return RemoveTree(*dir) ? S_OK : REGDB_E_WRITEREGDB;
    });
}

// Lists direct children only, sorted, with their spelling on disk.
HRESULT StoreListSubKeys(StoreScope scope, std::string_view path, std::vector<std::string>& out)
{
    return ComGuard([&]() -> HRESULT {
        out.clear();
        std::vector<std::string> names;
        if (!SplitPath(path, names))
            return E_INVALIDARG;
        const std::string root = StoreRoot(scope);
        if (!IsDirectory(root))
            return REGDB_E_KEYMISSING;
        CRootLock lock(root, false, false);
        if (!lock.Held())
            return REGDB_E_READREGDB;
        const auto dir = ResolveKey(root, names);
        if (!dir)
            return REGDB_E_KEYMISSING;
        out = SubKeysOf(*dir);
        return S_OK;
    });
}

// False means the key could not be listed for whatever reason, a malformed path or a failed lock
// included.
bool StoreKeyExists(StoreScope scope, std::string_view path)
{
    std::vector<std::string> names;
    return Succeeded(StoreListSubKeys(scope, path, names));
}

// The user's store takes precedence over the machine's, and any failure in it, not just a missing
// key, leads on to the machine's.
HRESULT StoreLookupString(std::string_view path, std::string_view name, std::string& out, StoreScope* foundIn)
{
    HRESULT first = S_OK;
    for (StoreScope scope : {StoreScope::User, StoreScope::Machine}) {
        const HRESULT hr = StoreGetString(scope, path, name, out);
        if (Succeeded(hr)) {
            if (foundIn != nullptr)
                *foundIn = scope;
            return hr;
        }
        // When both fail, the user's error is returned unless it merely says that the key is
        // missing. If the user key exists without the value and the machine key is absent, the
        // result is REGDB_E_INVALIDVALUE.
        if (scope == StoreScope::User)
            first = hr;
        else
            return first == REGDB_E_KEYMISSING ? hr : first;
    }
    return first;
}

// Registers or unregisters the keys below basePath, holding one exclusive lock throughout so that
// other users of the lock never see a half-applied script. The replacements are needed for
// unregistering as well, because key names may contain them.
HRESULT RunRegistrationScript(StoreScope scope, std::string_view basePath, const std::vector<ScriptKey>& keys,
                              bool registering, const ScriptReplacements& replacements)
{
    return ComGuard([&]() -> HRESULT {
        std::vector<std::string> base;
        std::vector<ScriptKey> prepared;
        if (!SplitPath(basePath, base) || !PrepareKeys(keys, replacements, prepared))
            return E_INVALIDARG;
        const std::string root = StoreRoot(scope);
        // With no root there is nothing to unregister, and returning early avoids creating the
        // root merely to lock it.
        if (!registering && !IsDirectory(root))
            return S_OK;
        CRootLock lock(root, true, registering);
        if (!lock.Held())
            return REGDB_E_WRITEREGDB;
        if (registering) {
            const auto dir = CreateKeyDirs(root, base);
            if (!dir)
                return REGDB_E_WRITEREGDB;
            return RegisterKeys(*dir, prepared);
        }
        const auto dir = ResolveKey(root, base);
        if (!dir)
            return S_OK;
        return UnregisterKeys(*dir, prepared);
    });
}

}  // namespace quor::com
