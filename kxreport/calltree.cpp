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
    std::vector<std::vector<uint32_t>> children(_nodes.size());
    std::vector<uint32_t> roots;
    for (uint32_t n = 0; n < _nodes.size(); ++n) {
        (_nodes[n].parent == kNone ? roots : children[_nodes[n].parent]).push_back(n);
    }
    const std::function<TreeNode(uint32_t)> treeOf = [&](uint32_t node) {
        TreeNode t;
        t.name = _nodes[node].thread != 0 ? "(thread " + std::to_string(_nodes[node].thread) + ")"
                                          : functionName(_nodes[node].function);
        t.calls = _nodes[node].calls;
        t.nanoseconds = ns(_nodes[node].ticks);
        for (uint32_t c : children[node]) t.children.push_back(treeOf(c));
        std::stable_sort(t.children.begin(), t.children.end(), [](const TreeNode& a, const TreeNode& b) {
            return a.nanoseconds != b.nanoseconds ? a.nanoseconds > b.nanoseconds : a.calls > b.calls;
        });
        return t;
    };
    std::vector<TreeNode> trees;
    trees.reserve(roots.size());
    for (uint32_t root : roots) trees.push_back(treeOf(root));
    return trees;
}

void mergeTree(std::vector<TreeNode>& into, const TreeNode& tree) {
    const auto same = std::find_if(into.begin(), into.end(), [&](const TreeNode& n) { return n.name == tree.name; });
    if (same == into.end()) {
        into.push_back(tree);
        return;
    }
    same->calls += tree.calls;
    same->nanoseconds = kxtools::saturatingAdd(same->nanoseconds, tree.nanoseconds);
    for (const TreeNode& c : tree.children) mergeTree(same->children, c);
}

}  // namespace kxreport
