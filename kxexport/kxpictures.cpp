// The timeline writer and the tree of call paths.
#include <algorithm>
#include <numeric>

#include "kxpictures.hpp"

namespace kxexport {

// ---- timeline -----------------------------------------------------------------

Timeline::Timeline(Sink& theSink) : _writer(theSink) {
    // A first event that names the producer, so that every later event starts
    // with its separator.
    _writer.put("{\"traceEvents\":[\n{\"ph\":\"M\",\"pid\":0,\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":\"kxexport\"}}");
}

void Timeline::process(uint32_t pid, const std::string& theNameJson) {
    _writer.put(",\n{\"ph\":\"M\",\"pid\":");
    _writer.putNumber(pid);
    _writer.put(",\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":");
    _writer.put(theNameJson);
    _writer.put("}},\n{\"ph\":\"M\",\"pid\":");
    _writer.putNumber(pid);
    _writer.put(",\"tid\":0,\"name\":\"process_sort_index\",\"args\":{\"sort_index\":");
    _writer.putNumber(pid);
    _writer.put("}}");
}

void Timeline::thread(uint32_t pid, uint32_t tid, const std::string& theNameJson) {
    _writer.put(",\n{\"ph\":\"M\",\"pid\":");
    _writer.putNumber(pid);
    _writer.put(",\"tid\":");
    _writer.putNumber(tid);
    _writer.put(",\"name\":\"thread_name\",\"args\":{\"name\":");
    _writer.put(theNameJson);
    _writer.put("}},\n{\"ph\":\"M\",\"pid\":");
    _writer.putNumber(pid);
    _writer.put(",\"tid\":");
    _writer.putNumber(tid);
    _writer.put(",\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":");
    _writer.putNumber(tid);
    _writer.put("}}");
}

void Timeline::instant(uint32_t pid, uint32_t tid, uint64_t nanoseconds, const std::string& theNameJson,
                       const char* theCategory, const std::string& theArgsJson) {
    char* p = start(pid, tid, 0, "{\"ph\":\"i\",\"s\":\"t\",\"pid\":");
    _writer.commit(putMicroseconds(p, nanoseconds));
    _writer.put(",\"name\":");
    _writer.put(theNameJson);
    _writer.put(",\"cat\":\"");
    _writer.put(theCategory);
    _writer.put("\"");
    if (!theArgsJson.empty()) {
        _writer.put(",\"args\":");
        _writer.put(theArgsJson);
    }
    _writer.put('}');
}

void Timeline::finish(const std::string& theOtherData) {
    _writer.put("\n],\n\"displayTimeUnit\":\"ns\",\n\"otherData\":{");
    _writer.put(theOtherData);
    _writer.put("}\n}\n");
    _writer.flush();
}

// ---- call paths -------------------------------------------------------------------

PathTree::PathTree() {
    Node root;
    root.name = nameIndex("all");
    root.kind = FrameKind::kRoot;
    _nodes.push_back(root);
}

uint32_t PathTree::nameIndex(const std::string& theName) {
    auto [found, added] = _nameIndex.try_emplace(theName, static_cast<uint32_t>(_names.size()));
    if (added) _names.push_back(theName);
    return found->second;
}

uint32_t PathTree::findOrAdd(uint32_t parent, uint32_t theName, FrameKind theKind, uint16_t theFile) {
    const uint64_t key = (static_cast<uint64_t>(parent) << 32) | theName;
    auto [found, added] = _children.try_emplace(key, static_cast<uint32_t>(_nodes.size()));
    if (added) {
        Node node;
        node.parent = parent;
        node.name = theName;
        node.file = theFile;
        node.kind = theKind;
        _nodes.push_back(node);
    }
    Node& p = _nodes[parent];
    p.lastName = theName;
    p.lastChild = found->second;
    return found->second;
}

std::vector<std::vector<uint32_t>> PathTree::childLists() const {
    std::vector<std::vector<uint32_t>> lists(_nodes.size());
    for (uint32_t i = 1; i < _nodes.size(); ++i) lists[_nodes[i].parent].push_back(i);
    for (auto& list : lists) {
        std::sort(list.begin(), list.end(),
                  [this](uint32_t a, uint32_t b) { return _names[_nodes[a].name] < _names[_nodes[b].name]; });
    }
    return lists;
}

uint64_t writeFoldedStacks(const PathTree& theTree, bool byCalls, Sink& theSink) {
    Writer writer(theSink);
    const std::vector<std::vector<uint32_t>> children = theTree.childLists();
    // Depth first from the root's children, the path so far as folded text;
    // each entry of the walk is a node and how long the path was before it.
    std::string path;
    std::vector<std::pair<uint32_t, size_t>> pending;
    for (auto it = children[0].rbegin(); it != children[0].rend(); ++it) pending.emplace_back(*it, 0);
    uint64_t lines = 0;
    while (!pending.empty()) {
        const auto [node, length] = pending.back();
        pending.pop_back();
        path.resize(length);
        if (length > 0) path += ';';
        path += foldedFrame(theTree.name(theTree[node].name));
        const uint64_t weight = byCalls ? theTree[node].calls : theTree[node].ticks;
        if (weight != 0) {
            writer.put(path);
            writer.put(' ');
            writer.putNumber(weight);
            writer.put('\n');
            ++lines;
        }
        const size_t here = path.size();
        for (auto it = children[node].rbegin(); it != children[node].rend(); ++it) pending.emplace_back(*it, here);
    }
    writer.flush();
    return lines;
}

}  // namespace kxexport
