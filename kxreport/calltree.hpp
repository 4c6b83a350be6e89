// The tree of call paths that -callers and -callees print: a node per path
// (a function under its parent node, or the top of a thread), with the calls
// along it and their ticks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "walk.hpp"

namespace kxreport {

class CallTree {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    void clear() {
        _nodes.clear();
        _nodeOf.clear();
    }
    // The node under `parent` (kNone: a root) of the function, or, given a
    // thread, of the thread's top; made when new.
    uint32_t child(uint32_t parent, uint16_t function, int32_t theThread = 0);
    // Levels from the root, 1 for a root.
    uint32_t depth(uint32_t node) const { return _nodes[node].depth; }
    void addCall(uint32_t node) { ++_nodes[node].calls; }
    void addTicks(uint32_t node, uint64_t ticks);
    // The trees, the children of each node by their time and calls, named
    // by `functionName`, their ticks as nanoseconds by `ns`.
    std::vector<TreeNode> trees(const std::function<std::string(uint16_t)>& functionName,
                                const std::function<uint64_t(uint64_t)>& ns) const;

private:
    struct Node {
        uint16_t function = 0;
        int32_t thread = 0;  // a callers' tree's top of a thread (then no function)
        uint32_t parent = kNone;
        uint32_t depth = 1;
        uint64_t calls = 0, ticks = 0;
    };
    std::vector<Node> _nodes;
    std::unordered_map<uint64_t, uint32_t> _nodeOf;  // (parent, function or thread) to node
};

// A tree joined into those of the same name (the trees of logical files
// reported together).
void mergeTree(std::vector<TreeNode>& into, const TreeNode& tree);

}  // namespace kxreport
