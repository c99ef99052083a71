#pragma once
#include "ai/CQuorFuncToolsOpenAI.h"
#include "ai/CQuorVectorSearchHtml.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"

namespace QuorServerOpenAI {

// What the engine keeps beside a tool: whether the host serves it or the
// component searches a vector store for it, and that search's settings.
class CQuorFuncToolsNode : public QuorOpenHtml::CQuorFuncToolsNodeOpenAI {
public:
    static constexpr int kFunction = 101;
    static constexpr int kVectorSearch = 102;

    explicit CQuorFuncToolsNode(int k) : kind(k) {}

    int kind;
    // Vector-store search only.
    CQuorString vectorStoreId;
    CQuorStringW filters;          // JSON object members, inserted as given
    int maxResults = 0;
    // Its searches in flight go with the node.
    CQuorVectorSearchHtml search;
};

// The tool registry of one AI peer, and the collector through which the
// engine finds the names of every tool of one kind. On the AI thread (a walk
// also on the bound media thread while the AI thread waits).
class CQuorFuncTools : public QuorOpenHtml::CQuorFuncToolsOpenAI, public QuorOpenHtml::IQuorTrvsFuncToolOpenAI {
public:
    // The node of a tool by its upper-cased key; null when there is none.
    CQuorFuncToolsNode* FindNode(const char* key) const;

    // Every tool of the kind (101 or 102) removed, in walk order; the others stay.
    void RemoveAllOfKind(int kind);
    // The names the last collection found, in walk order.
    const CQuorStringList& GetCollected() const { return m_names; }
    void Collect(int kind);
    // Every search in flight closed: nothing of them reaches its listener.
    void CloseSearches();

protected:
    void OnToolHead(bool first, const char* name, const char16_t* description,
                    QuorOpenHtml::CQuorFuncToolsNodeOpenAI* node) override;

private:
    int m_kind = 0;
    CQuorStringList m_names;
};

}  // namespace QuorServerOpenAI
