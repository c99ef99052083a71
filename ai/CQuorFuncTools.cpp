/*
 * Sorts a peer's tools by the kind kept in their nodes: the registry acts as its own visitor to
 * gather the names of one kind, and removal works from that gathered list.
 */
#include "ai/CQuorFuncTools.h"

namespace QuorServerOpenAI {

CQuorFuncToolsNode* CQuorFuncTools::FindNode(const char* key) const
{
    const QuorOpenHtml::CQuorFuncToolOpenAI* tool = FindTool(key);
    return tool ? dynamic_cast<CQuorFuncToolsNode*>(tool->node) : nullptr;
}

void CQuorFuncTools::Collect(int kind)
{
    m_kind = kind;
    m_names.RemoveAll();
    WalkHeads(*this);
}

void CQuorFuncTools::RemoveAllOfKind(int kind)
{
    Collect(kind);
    // The names were copied before the first removal, so the table never changes during a walk.
    // The collected list ends up empty.
    while (!m_names.IsEmpty())
        RemoveTool(m_names.RemoveHead());
}

void CQuorFuncTools::CloseSearches()
{
    struct Closer : QuorOpenHtml::IQuorTrvsFuncToolOpenAI {
        void OnToolHead(bool, const char*, const char16_t*, QuorOpenHtml::CQuorFuncToolsNodeOpenAI* node) override
        {
            if (auto* n = dynamic_cast<CQuorFuncToolsNode*>(node))
                n->search.Close();
        }
    } closer;
    WalkHeads(closer);
}

void CQuorFuncTools::OnToolHead(bool, const char* name, const char16_t*, QuorOpenHtml::CQuorFuncToolsNodeOpenAI* node)
{
    // The kind is 0 until the first Collect, so an earlier walk gathers nothing.
    if (m_kind != CQuorFuncToolsNode::kFunction && m_kind != CQuorFuncToolsNode::kVectorSearch)
        return;
    const auto* n = dynamic_cast<const CQuorFuncToolsNode*>(node);
    if (n && n->kind == m_kind)
        m_names.AddTail(CQuorString(name));
}

}  // namespace QuorServerOpenAI
