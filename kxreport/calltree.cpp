// The tree of call paths of -callers and -callees.
#include "calltree.hpp"

#include <algorithm>

#include "kxtext.hpp"

namespace kxreport {

uint32_t CallTree::child(uint32_t parent, uint16_t function, int32_t theThread) {
    const uint64_t key = theThread != 0
                             ? (uint64_t{1} << 63) | (uint64_t{parent} << 16) | static_cast<uint16_t>(theThread)
                             : (uint64_t{parent} << 16) | function;
    const auto [it, added] = _nodeOf.try_emplace(key, static_cast<uint32_t>(_nodes.size()));
    if (added) {
        Node n;
        n.function = function;
        n.thread = theThread;
        n.parent = parent;
        n.depth = parent == kNone ? 1 : _nodes[parent].depth + 1;
        _nodes.push_back(n);
    }
    return it->second;
}

void CallTree::addTicks(uint32_t node, uint64_t ticks) {
    _nodes[node].ticks = kxtools::saturatingAdd(_nodes[node].ticks, ticks);
}

std::vector<TreeNode> CallTree::trees(const std::function<std::string(uint16_t)>& functionName,
                                      const std::function<uint64_t(uint64_t)>& ns) const {
    // A node is made after its parent: built from the last node to the
    // first, each node's children are whole when it takes them, at any depth
    // and without a call per level.
    std::vector<TreeNode> built(_nodes.size());
    std::vector<std::vector<uint32_t>> children(_nodes.size());
    std::vector<uint32_t> roots;
    for (uint32_t n = 0; n < _nodes.size(); ++n) {
        (_nodes[n].parent == kNone ? roots : children[_nodes[n].parent]).push_back(n);
    }
    for (uint32_t node = static_cast<uint32_t>(_nodes.size()); node-- > 0;) {
        TreeNode& t = built[node];
        t.name = _nodes[node].thread != 0 ? "(thread " + std::to_string(_nodes[node].thread) + ")"
                                          : functionName(_nodes[node].function);
        t.calls = _nodes[node].calls;
        t.nanoseconds = ns(_nodes[node].ticks);
        t.children.reserve(children[node].size());
        for (uint32_t c : children[node]) t.children.push_back(std::move(built[c]));
        std::stable_sort(t.children.begin(), t.children.end(), [](const TreeNode& a, const TreeNode& b) {
            return a.nanoseconds != b.nanoseconds ? a.nanoseconds > b.nanoseconds : a.calls > b.calls;
        });
    }
    std::vector<TreeNode> trees;
    trees.reserve(roots.size());
    for (uint32_t root : roots) trees.push_back(std::move(built[root]));
    return trees;
}

// Depth first with a list of its own: each entry a node to join into a list
// of nodes.  A list is grown only while no entry below its nodes' is left
// (the entries of a node's children are all taken before the entries of its
// later siblings), so the lists the entries point to stay where they are.
void mergeTree(std::vector<TreeNode>& into, const TreeNode& tree) {
    struct Entry {
        std::vector<TreeNode>* into;
        const TreeNode* node;
        bool fresh;  // `into` is a copy's: nothing to join with
    };
    std::vector<Entry> pending{{&into, &tree, false}};
    while (!pending.empty()) {
        const Entry e = pending.back();
        pending.pop_back();
        const auto same = e.fresh ? e.into->end()
                                  : std::find_if(e.into->begin(), e.into->end(),
                                                 [&](const TreeNode& n) { return n.name == e.node->name; });
        const bool added = same == e.into->end();
        TreeNode* joined = nullptr;
        if (added) {
            TreeNode& copy = e.into->emplace_back();
            copy.name = e.node->name;
            copy.calls = e.node->calls;
            copy.nanoseconds = e.node->nanoseconds;
            copy.children.reserve(e.node->children.size());
            joined = &copy;
        } else {
            same->calls += e.node->calls;
            same->nanoseconds = kxtools::saturatingAdd(same->nanoseconds, e.node->nanoseconds);
            joined = &*same;
        }
        for (auto c = e.node->children.rbegin(); c != e.node->children.rend(); ++c) {
            pending.push_back({&joined->children, &*c, added});
        }
    }
}

TreeNode::~TreeNode() {
    // Taken apart with a list of its own, each node's children moved to the
    // list before it goes: a tree as deep as the calls of a trace would
    // otherwise be destroyed a call per level.
    if (children.empty()) return;
    std::vector<TreeNode> pending = std::move(children);
    while (!pending.empty()) {
        TreeNode last = std::move(pending.back());
        pending.pop_back();
        for (TreeNode& c : last.children) pending.push_back(std::move(c));
        last.children.clear();
    }
}

}  // namespace kxreport
