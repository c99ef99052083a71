/*
 * Edits, parses, reads and serialises JSON trees. The setters build a small value and hand it to
 * one shared step, which resolves the target and then appends, replaces or adds; the get-or-add
 * calls follow the same steps but return a pointer into the tree. Writing text walks the tree with
 * an explicit stack and feeds a RapidJSON writer, and the result is handed out only once the walk
 * has succeeded. Memory for names, texts and containers comes from the document's allocator, so
 * pointers into the tree die with the document.
 */
#include "ai/JsonHelpers.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <vector>

namespace {

using Encoding = rapidjson::UTF16<char16_t>;
using Allocator = CQuorJsonDocument::AllocatorType;

// Lets the length searches and key lookups below run without their own null checks.
const char16_t* OrEmpty(const char16_t* text)
{
    return text ? text : u"";
}

// The member's value, or null. (The library's iterators compare ambiguously
// under C++20's reversed operators, so callers get a pointer instead.)
template <class V>
auto FindValue(V& object, const char16_t* name) -> decltype(&object.MemberBegin()->value)
{
    // With duplicate names, which parsed text may contain, the first match is the one found.
    auto m = object.FindMember(name);
    if (m - object.MemberBegin() == static_cast<std::ptrdiff_t>(object.MemberCount()))
        return nullptr;
    return &m->value;
}

CQuorJsonValue* Resolve(CQuorJsonDocument* document, CQuorJsonValue* target)
{
    // Checked even when a target is given, because the callers go on to use the document's
    // allocator.
    if (!document)
        return nullptr;
    CQuorJsonValue* v = target ? target : document;
    // A scalar root is refused here too, so each caller needs only the one null check before it
    // touches elements or members.
    return v->IsObject() || v->IsArray() ? v : nullptr;
}

// Appends to an array target, replaces an existing member in place, or adds
// the member at the end; value is moved into the document.
bool Store(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name, CQuorJsonValue& value)
{
    CQuorJsonValue* t = Resolve(document, target);
    if (!t)
        return false;
    Allocator& a = document->GetAllocator();
    if (t->IsArray()) {
        // PushBack moves the value and leaves the caller's variable null.
        t->PushBack(value, a);
        return true;
    }
    const char16_t* key = OrEmpty(name);
    if (CQuorJsonValue* existing = FindValue(*t, key)) {
        *existing = value;
        return true;
    }
    // The key is copied into the document's allocator because the caller's buffer may be
    // short-lived: JsonSetStringA passes a local that is gone once it returns.
    CQuorJsonValue k(key, a);
    t->AddMember(k, value, a);
    return true;
}

// The returned pointer refers to storage inside the parent. Adding further elements or members to
// that parent can move the storage, so finish with the pointer before growing the parent.
CQuorJsonValue* GetOrAdd(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name,
                         rapidjson::Type type)
{
    CQuorJsonValue* t = Resolve(document, target);
    if (!t)
        return nullptr;
    Allocator& a = document->GetAllocator();
    if (t->IsArray()) {
        CQuorJsonValue v(type);
        t->PushBack(v, a);
        // The push moved v into the array, so the address must come from the new last element, not
        // from the local.
        return &(*t)[t->Size() - 1];
    }
    const char16_t* key = OrEmpty(name);
    if (CQuorJsonValue* existing = FindValue(*t, key)) {
        // A member of another type loses its old content: with "a" holding 5, asking for an array
        // turns it into []. A matching type is returned with its content kept.
        if (existing->GetType() != type)
            *existing = CQuorJsonValue(type);
        return existing;
    }
    CQuorJsonValue k(key, a);
    CQuorJsonValue v(type);
    t->AddMember(k, v, a);
    // AddMember appends, so the last member is the one just added.
    return &(t->MemberEnd() - 1)->value;
}

// Reads length code units; the library's own counted parse takes only 8-bit
// units, and its terminated one would read past a text that is not.
class BoundedStream {
public:
    using Ch = char16_t;
    BoundedStream(const Ch* text, std::size_t length) : m_begin(text), m_cur(text), m_end(text + length) {}
    // At the end it reports 0, which the parser takes as the end of input, so no terminator has to
    // follow the text.
    Ch Peek() const { return m_cur < m_end ? *m_cur : 0; }
    // Does not move past the end, so repeated calls there keep returning 0 and Tell stays within
    // the length.
    Ch Take() { return m_cur < m_end ? *m_cur++ : 0; }
    std::size_t Tell() const { return static_cast<std::size_t>(m_cur - m_begin); }
    // Writing is for in-place parsing, which is never asked for.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    const Ch* m_begin;
    const Ch* m_cur;
    const Ch* m_end;
};

using Writer = rapidjson::Writer<rapidjson::GenericStringBuffer<Encoding>, Encoding, Encoding>;

bool WriteScalar(Writer& w, const CQuorJsonValue& v)
{
    switch (v.GetType()) {
    case rapidjson::kNullType:
        return w.Null();
    case rapidjson::kFalseType:
        return w.Bool(false);
    case rapidjson::kTrueType:
        return w.Bool(true);
    case rapidjson::kStringType:
        return w.String(v.GetString(), v.GetStringLength());
    case rapidjson::kNumberType:
        // Doubles go first, then integers from the narrowest type up. For example, 3000000000 does
        // not fit an int and is written as unsigned, while -3000000000 falls through to the 64-bit
        // signed case.
        if (v.IsDouble())
            return w.Double(v.GetDouble());
        if (v.IsInt())
            return w.Int(v.GetInt());
        if (v.IsUint())
            return w.Uint(v.GetUint());
        if (v.IsInt64())
            return w.Int64(v.GetInt64());
        return w.Uint64(v.GetUint64());
    // Objects and arrays land here; WriteValue opens those itself and passes on only scalars.
    default:
        return false;
    }
}

// The document's own Accept recurses once per nesting level, so a deep
// document would exhaust the stack of a media thread; this walk keeps its
// nesting on the heap instead.
bool WriteValue(Writer& w, const CQuorJsonValue& root)
{
    // One open container and the index of its next child to write.
    struct Frame {
        const CQuorJsonValue* value;
        rapidjson::SizeType next;
    };
    std::vector<Frame> stack;
    // Starts a container and pushes its frame, or writes a scalar at once. A scalar leaves no
    // frame, so a scalar root ends the walk immediately.
    auto open = [&](const CQuorJsonValue& v) {
        if (v.IsObject()) {
            if (!w.StartObject())
                return false;
        } else if (v.IsArray()) {
            if (!w.StartArray())
                return false;
        } else {
            return WriteScalar(w, v);
        }
        stack.push_back(Frame{&v, 0});
        return true;
    };
    if (!open(root))
        return false;
    // Each pass writes one child or closes the top container. For {"a":[1]} the passes write the
    // key and open the array, write 1, close the array, then close the object.
    while (!stack.empty()) {
        Frame& f = stack.back();
        // v refers to the tree, not to the frame, so it stays usable after the frame is popped.
        const CQuorJsonValue& v = *f.value;
        if (v.IsObject()) {
            if (f.next == v.MemberCount()) {
                stack.pop_back();
                if (!w.EndObject(v.MemberCount()))
                    return false;
                continue;
            }
            // The index is advanced before open runs, because a push there may reallocate the
            // stack and leave f dangling. Do not use f after calling open.
            const auto& m = *(v.MemberBegin() + f.next++);
            if (!w.Key(m.name.GetString(), m.name.GetStringLength()) || !open(m.value))
                return false;
        } else {
            if (f.next == v.Size()) {
                stack.pop_back();
                if (!w.EndArray(v.Size()))
                    return false;
                continue;
            }
            if (!open(v[f.next++]))
                return false;
        }
    }
    return true;
}

}  // namespace

CQuorJsonDocument* JsonNewDocument()
{
    auto* document = new CQuorJsonDocument();
    // A fresh document is a null value, which Resolve would refuse as a target.
    document->SetObject();
    return document;
}

void JsonFreeDocument(CQuorJsonDocument* document)
{
    delete document;
}

bool JsonParseText(CQuorJsonDocument* document, const char16_t* text, int length)
{
    if (!document)
        return false;
    const char16_t* t = OrEmpty(text);
    // A length of 0 is taken literally and gives an empty text, which does not parse.
    const std::size_t n = length < 0 ? static_cast<std::size_t>(CQuorStringW::TextLength(t))
                                     : static_cast<std::size_t>(length);
    BoundedStream stream(t, n);
    // The iterative flag is what keeps the parser from recursing on nested input.
    document->ParseStream<rapidjson::kParseIterativeFlag, Encoding>(stream);
    return !document->HasParseError();
}

CQuorJsonValue* JsonGetOrAddObject(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name)
{
    return GetOrAdd(document, target, name, rapidjson::kObjectType);
}

CQuorJsonValue* JsonGetOrAddArray(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name)
{
    return GetOrAdd(document, target, name, rapidjson::kArrayType);
}

bool JsonSetString(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name, const char16_t* value)
{
    // Checked before the text is copied, so a refused target does not use up allocator memory.
    if (!Resolve(document, target))
        return false;
    const char16_t* text = OrEmpty(value);
    CQuorJsonValue v(text, static_cast<rapidjson::SizeType>(CQuorStringW::TextLength(text)),
                     document->GetAllocator());
    return Store(document, target, name, v);
}

bool JsonSetStringA(CQuorJsonDocument* document, CQuorJsonValue* target, const char* name, const char* value)
{
    // The converted texts are locals, which is enough because JsonSetString copies both before
    // returning.
    const CQuorStringW wideName(name ? name : "");
    const CQuorStringW wideValue(value ? value : "");
    return JsonSetString(document, target, wideName, wideValue);
}

bool JsonSetInt(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name, int value)
{
    // A number needs no allocator memory, so the target check inside Store is early enough.
    CQuorJsonValue v(value);
    return Store(document, target, name, v);
}

bool JsonSetDouble(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name, double value)
{
    CQuorJsonValue v(value);
    return Store(document, target, name, v);
}

bool JsonSetTrue(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name)
{
    CQuorJsonValue v(true);
    return Store(document, target, name, v);
}

bool JsonSetNull(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name)
{
    CQuorJsonValue v;
    return Store(document, target, name, v);
}

bool JsonGetStringA(const CQuorJsonDocument* document, const CQuorJsonValue* target, const char* name, CQuorString& out)
{
    if (!document)
        return false;
    const CQuorJsonValue* v = target ? target : document;
    if (v->IsArray()) {
        if (v->Empty())
            return false;
        // Only the first element is looked at; later ones are not searched.
        v = &(*v)[0];
    }
    if (!v->IsObject())
        return false;
    const CQuorStringW key(name ? name : "");
    const CQuorJsonValue* m = FindValue(*v, key.GetBuffer());
    if (!m || !m->IsString() || m->GetStringLength() == 0)
        return false;
    CQuorStringW text;
    // The length is passed along because a JSON string may contain an escaped zero, where a search
    // for the terminator would stop.
    text.SetString(m->GetString(), static_cast<int>(m->GetStringLength()));
    out = text;
    return true;
}

bool JsonToText(const CQuorJsonDocument* document, CQuorStringW& out)
{
    return document && JsonValueToText(*document, out);
}

bool JsonValueToText(const CQuorJsonValue& value, CQuorStringW& out)
{
    rapidjson::GenericStringBuffer<Encoding> buffer;
    Writer writer(buffer);
    // IsComplete confirms that one whole root value was written with its containers closed.
    if (!WriteValue(writer, value) || !writer.IsComplete())
        return false;
    // GetSize counts bytes, so it is divided by the unit size: [1] takes 6 bytes and gives 3
    // units.
    out.SetString(buffer.GetString(), static_cast<int>(buffer.GetSize() / sizeof(char16_t)));
    return true;
}
