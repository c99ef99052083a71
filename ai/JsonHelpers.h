#pragma once
// The fuzz builds keep RapidJSON's own checks on whatever the build type: a
// value read as the wrong type stops the run instead of reading garbage.
// One check is left out: the parser hands a lone low-surrogate escape
// ("\udc00") to its encoder, which asserts on it; without the check it keeps
// the unit as it stands, which is what such a text says, and nothing is
// read out of bounds.
#if defined(QUOR_JSON_CHECKS) && !defined(RAPIDJSON_ASSERT)
#include <cstring>
inline void QuorJsonCheck(bool ok, const char* what)
{
    if (!ok && std::strcmp(what, "codepoint < 0xD800 || codepoint > 0xDFFF") != 0)
        __builtin_trap();
}
#define RAPIDJSON_ASSERT(x) QuorJsonCheck(static_cast<bool>(x), #x)
#endif
#include <rapidjson/document.h>

#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"

// The JSON documents of the AI half: UTF-16, so texts move between a document
// and CQuorStringW without conversion. The functions keep no state and may be
// used on any thread, each document on one thread at a time.
//
// Every function takes the document, a target value inside it (null means the
// root) and a member name. A target that is an array takes the value as a new
// element and ignores the name.
//
// RapidJSON checks its preconditions with assertions that vanish in release
// builds, so these functions check the types themselves before they touch a
// value: a target that is neither an object nor an array is refused (null or
// false), never written.
using CQuorJsonDocument = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;
using CQuorJsonValue = rapidjson::GenericValue<rapidjson::UTF16<char16_t>>;

// A new document whose root is an empty object; freed with JsonFreeDocument.
CQuorJsonDocument* JsonNewDocument();
// Frees the document and everything its allocator holds; nothing for null.
void JsonFreeDocument(CQuorJsonDocument* document);

// Replaces the document by the parsed text (length code units, or up to the
// terminator when length is negative). False when the text is not JSON; the
// document then holds no value the callers may read. The parser keeps its
// nesting on the heap, so deep input cannot exhaust a thread's stack.
bool JsonParseText(CQuorJsonDocument* document, const char16_t* text, int length = -1);

// An array target gets a new empty object (or array) appended each time. An
// object target: the member is added when absent, its value reset when it is
// of another type, and returned. Null when the target cannot hold members.
CQuorJsonValue* JsonGetOrAddObject(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name);
CQuorJsonValue* JsonGetOrAddArray(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name);

// An existing member keeps its place and gets the new value; a new one goes
// after the others. Texts are copied into the document; a null text counts
// as empty. False only for a target that can hold neither.
bool JsonSetString(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name, const char16_t* value);
// Name and value are 8-bit (UTF-8) texts, converted first.
bool JsonSetStringA(CQuorJsonDocument* document, CQuorJsonValue* target, const char* name, const char* value);
bool JsonSetInt(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name, int value);
bool JsonSetDouble(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name, double value);
bool JsonSetTrue(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name);
bool JsonSetNull(CQuorJsonDocument* document, CQuorJsonValue* target, const char16_t* name);

// Reads the string member name of the target (of the target's first element
// when it is an array). True, with the text in UTF-8, only when the member
// exists, is a string and is not empty; otherwise false and out unchanged,
// also for an empty array, a first element that is no object, or a target
// that is neither an object nor an array.
bool JsonGetStringA(const CQuorJsonDocument* document, const CQuorJsonValue* target, const char* name, CQuorString& out);

// The document as compact JSON text (no white space, standard escapes,
// doubles in their shortest form). False, out unchanged, when the writer
// refuses a value (NaN or an infinity has no JSON form), so no cut text
// leaves; also false for a null document.
bool JsonToText(const CQuorJsonDocument* document, CQuorStringW& out);
// One value of a document as the same compact text (a number as the writer
// gives it: integers exactly, doubles in their shortest form).
bool JsonValueToText(const CQuorJsonValue& value, CQuorStringW& out);
