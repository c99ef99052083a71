#pragma once
#include "runtime/CQuorHash.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"

namespace QuorOpenHtml {

// What the owner of a tool keeps beside its name: the kind of tool and what
// serving it needs. Deleted with its tool.
class CQuorFuncToolsNodeOpenAI {
public:
    virtual ~CQuorFuncToolsNodeOpenAI() = default;
};

// A visitor of the registry's walks, called on the walking thread. The first
// flag is set for the first tool of a walk, the first parameter of a tool and
// the first enum value of a parameter.
class IQuorTrvsFuncToolOpenAI {
public:
    virtual ~IQuorTrvsFuncToolOpenAI() = default;
    virtual void OnTool(bool first, const char* name, const char16_t* description)
    {
        (void)first, (void)name, (void)description;
    }
    virtual void OnToolHead(bool first, const char* name, const char16_t* description, CQuorFuncToolsNodeOpenAI* node)
    {
        (void)first, (void)name, (void)description, (void)node;
    }
    virtual void OnParam(bool first, const char* name, const char* type, const char16_t* description)
    {
        (void)first, (void)name, (void)type, (void)description;
    }
    virtual void OnEnumValue(bool first, const char16_t* value) { (void)first, (void)value; }
};

struct CQuorFuncToolParamOpenAI {
    CQuorString name;
    CQuorString type;
    CQuorStringW description;
    CQuorStringListW enumValues;   // in the order of adding
};

struct CQuorFuncToolOpenAI {
    CQuorString name;              // as the host gave it
    CQuorStringW description;
    CQuorFuncToolsNodeOpenAI* node = nullptr;             // owned
    CQuorList<CQuorFuncToolParamOpenAI*> params;          // owned, in the order of adding

    CQuorFuncToolParamOpenAI* FindParam(const char* exactName) const;
    ~CQuorFuncToolOpenAI();
};

// The function tools of one AI session, keyed by the name with its ASCII
// letters upper-cased, so names that differ only in case are one tool.
//
// The walks visit the tools in the table's own order: buckets 0 to 15 of the
// hash h = h * 33 + c over the key's bytes, and within a bucket the newest
// tool first. The session JSON lists the tools in this order, so the service
// sees the same order for the same set of names whatever order they came in.
//
// Used by one thread at a time; no lock.
class CQuorFuncToolsOpenAI {
public:
    static constexpr std::uint32_t kBuckets = 16;

    CQuorFuncToolsOpenAI();
    virtual ~CQuorFuncToolsOpenAI();   // Clear
    CQuorFuncToolsOpenAI(const CQuorFuncToolsOpenAI&) = delete;
    CQuorFuncToolsOpenAI& operator=(const CQuorFuncToolsOpenAI&) = delete;

    static CQuorString MakeKey(const char* name);

    // Takes the node only when it returns true; on false the caller still
    // owns it. False for an empty name or description, or a name whose key
    // is taken.
    bool AddTool(const char* name, const char16_t* description, CQuorFuncToolsNodeOpenAI* node);
    // The tool of that name in any letter case, with its parameters and node.
    void RemoveTool(const char* name);
    // By the upper-cased key; null when absent.
    CQuorFuncToolOpenAI* FindTool(const char* key) const;
    // False when a text is empty, the tool is unknown, or it already has a
    // parameter of exactly that name.
    bool AddParam(const char* functionName, const char* paramName, const char* type, const char16_t* description);
    // Appends to the parameter's enum list; false when a text is empty, or
    // the tool or the parameter (exact name) is unknown.
    bool AddEnumValue(const char* functionName, const char* paramName, const char16_t* value);

    void WalkHeads(IQuorTrvsFuncToolOpenAI& visitor) const;
    void WalkAll(IQuorTrvsFuncToolOpenAI& visitor) const;
    void Clear();

    std::uint32_t GetCount() const { return m_tools.GetCount(); }
    bool IsEmpty() const { return m_tools.IsEmpty(); }

private:
    void Walk(IQuorTrvsFuncToolOpenAI& visitor, bool all) const;

    CQuorHash<CQuorString, CQuorFuncToolOpenAI*> m_tools{kBuckets};
};

}  // namespace QuorOpenHtml
