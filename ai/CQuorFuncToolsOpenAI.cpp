/*
 * Keeps a session's tools in a hash table under upper-cased names, each tool owning its parameters
 * and its node. Texts are checked for emptiness first, then the tool is looked up by key, so a
 * refused call changes nothing. Both walks share one routine that reports each tool to a visitor
 * and, when asked for everything, its parameters and their enum values.
 */
#include "ai/CQuorFuncToolsOpenAI.h"

namespace QuorOpenHtml {

CQuorFuncToolParamOpenAI* CQuorFuncToolOpenAI::FindParam(const char* exactName) const
{
    for (CQuorFuncToolParamOpenAI* p : params)
        if (p->name.Equals(exactName))
            return p;
    return nullptr;
}

// The list holds bare pointers, so the parameters must be deleted one by one. The node goes too,
// and with it whatever its derived class holds.
CQuorFuncToolOpenAI::~CQuorFuncToolOpenAI()
{
    for (CQuorFuncToolParamOpenAI* p : params)
        delete p;
    delete node;
}

CQuorFuncToolsOpenAI::CQuorFuncToolsOpenAI() = default;

CQuorFuncToolsOpenAI::~CQuorFuncToolsOpenAI()
{
    Clear();
}

CQuorString CQuorFuncToolsOpenAI::MakeKey(const char* name)
{
    CQuorString key(name);
    key.MakeUpper();
    return key;
}

bool CQuorFuncToolsOpenAI::AddTool(const char* name, const char16_t* description, CQuorFuncToolsNodeOpenAI* node)
{
    if (CQuorString::IsEmptyText(name) || CQuorStringW::IsEmptyText(description))
        return false;
    const CQuorString key = MakeKey(name);
    if (key.IsEmpty() || m_tools.Contains(key))
        return false;
    auto* tool = new CQuorFuncToolOpenAI();
    tool->name = name;
    tool->description = description;
    // The node is attached only after the insert has succeeded. Set earlier, it would be deleted
    // with the tool on failure, although the caller still owns it then.
    if (!m_tools.SetAtNew(key, tool)) {
        delete tool;
        return false;
    }
    tool->node = node;
    return true;
}

void CQuorFuncToolsOpenAI::RemoveTool(const char* name)
{
    if (CQuorString::IsEmptyText(name))
        return;
    const CQuorString key = MakeKey(name);
    CQuorFuncToolOpenAI* tool = nullptr;
    if (m_tools.Detach(key, tool))
        delete tool;
}

CQuorFuncToolOpenAI* CQuorFuncToolsOpenAI::FindTool(const char* key) const
{
    return m_tools.Lookup(key);
}

bool CQuorFuncToolsOpenAI::AddParam(const char* functionName, const char* paramName, const char* type,
                                    const char16_t* description)
{
    if (CQuorString::IsEmptyText(functionName) || CQuorString::IsEmptyText(paramName) ||
        CQuorString::IsEmptyText(type) || CQuorStringW::IsEmptyText(description))
        return false;
    // The tool matches in any letter case but the parameter only exactly: "getWeather" and
    // "GETWEATHER" reach one tool, while "city" and "City" are two parameters of it.
    CQuorFuncToolOpenAI* tool = FindTool(MakeKey(functionName));
    if (!tool || tool->FindParam(paramName))
        return false;
    auto* p = new CQuorFuncToolParamOpenAI();
    p->name = paramName;
    p->type = type;
    p->description = description;
    tool->params.AddTail(p);
    return true;
}

bool CQuorFuncToolsOpenAI::AddEnumValue(const char* functionName, const char* paramName, const char16_t* value)
{
    if (CQuorString::IsEmptyText(functionName) || CQuorString::IsEmptyText(paramName) ||
        CQuorStringW::IsEmptyText(value))
        return false;
    CQuorFuncToolOpenAI* tool = FindTool(MakeKey(functionName));
    CQuorFuncToolParamOpenAI* p = tool ? tool->FindParam(paramName) : nullptr;
    if (!p)
        return false;
    p->enumValues.AddTail(CQuorStringW(value));
    return true;
}

void CQuorFuncToolsOpenAI::WalkHeads(IQuorTrvsFuncToolOpenAI& visitor) const
{
    Walk(visitor, false);
}

void CQuorFuncToolsOpenAI::WalkAll(IQuorTrvsFuncToolOpenAI& visitor) const
{
    Walk(visitor, true);
}

void CQuorFuncToolsOpenAI::Walk(IQuorTrvsFuncToolOpenAI& visitor, bool all) const
{
    bool firstTool = true;
    for (auto pos = m_tools.GetStartPosition(); pos;) {
        const CQuorFuncToolOpenAI* tool = m_tools.GetNextNode(pos)->value;
        // Both head calls are made in either kind of walk. The tool is read again after each of
        // them, so a visitor must not remove the tool it is being shown.
        visitor.OnToolHead(firstTool, tool->name, tool->description, tool->node);
        visitor.OnTool(firstTool, tool->name, tool->description);
        firstTool = false;
        if (!all)
            continue;
        // The flag starts afresh for each tool, as the value flag does for each parameter:
        // parameters a and b arrive with true and false, and the next tool's first one with true
        // again.
        bool firstParam = true;
        for (const CQuorFuncToolParamOpenAI* p : tool->params) {
            visitor.OnParam(firstParam, p->name, p->type, p->description);
            firstParam = false;
            bool firstValue = true;
            for (const CQuorStringW& v : p->enumValues) {
                visitor.OnEnumValue(firstValue, v);
                firstValue = false;
            }
        }
    }
}

void CQuorFuncToolsOpenAI::Clear()
{
    m_tools.DeleteAll();
}

}  // namespace QuorOpenHtml
