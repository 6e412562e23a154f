/*
 * Parses a service reply into a value plus a record of the object members that occurred more than
 * once, and reads typed fields from it. A repeat does not fail the parse; it fails an ObjectReader
 * only when that very member is asked for. Readers collect failures in one flag instead of
 * returning them per field, so a run of reads can be judged once at the end. The file also has a
 * copy routine that sorts object keys at every depth.
 */
#include "service/service_json.hpp"

#include <algorithm>
#include <vector>

#include "core/json_builder.hpp"
#include "core/json_reader.hpp"

namespace orvex {

std::string member_pointer(const std::string& pointer, std::string_view key) {
    return pointer + "/" + json_pointer_token(key);
}

// Finds or creates the node. Nodes are held by unique_ptr, so the raw pointers the JSON reader
// keeps stay valid while more children are added.
RepeatedMembers::Node& RepeatedMembers::Node::child(std::string token) {
    auto at = children.find(token);
    if (at == children.end()) at = children.emplace(std::move(token), std::make_unique<Node>()).first;
    return *at->second;
}

// Each token but the last selects a child node, and the last is looked up among that node's
// repeated members. For "/a/b" the walk goes from the root to child "a" and asks whether "b" is in
// its members. A missing child means nothing was repeated below that path.
bool RepeatedMembers::contains(std::string_view pointer) const {
    if (empty() || pointer.empty() || pointer.front() != '/') return false;
    const Node* node = &root_;
    std::size_t start = 1;
    while (true) {
        const std::size_t slash = pointer.find('/', start);
        const std::string_view token = pointer.substr(start, slash == std::string_view::npos ? pointer.npos : slash - start);
        if (slash == std::string_view::npos) return node->members.contains(token);
        auto at = node->children.find(token);
        if (at == node->children.end()) return false;
        node = at->second.get();
        start = slash + 1;
    }
}

namespace {

// Builds the value and notes each repeated member in the tree of its object's path.
// The tree node of each open container is looked up once, when a repeat first
// needs it, so a deep or long path costs once per container and not once per repeat.
class ServiceJsonReader : public JsonValueBuilder {
public:
    explicit ServiceJsonReader(RepeatedMembers& repeated) : repeated_(repeated) {}

    bool start_object(std::size_t n) { return opened(JsonValueBuilder::start_object(n)); }
    // Arrays take a slot in nodes_ as well, because levels count every open container and a repeat
    // may sit in an object inside an array.
    bool start_array(std::size_t n) { return opened(JsonValueBuilder::start_array(n)); }
    bool end_object() {
        nodes_.pop_back();
        return JsonValueBuilder::end_object();
    }
    bool end_array() {
        nodes_.pop_back();
        return JsonValueBuilder::end_array();
    }
    bool key(std::string& k) {
        if (!JsonValueBuilder::key(k)) return false;
        // The key is stored in the same token form that member_pointer produces; otherwise
        // contains would miss keys that need escaping.
        if (key_repeated()) node_of(depth() - 1).members.insert(json_pointer_token(last_key()));
        return true;
    }

private:
    bool opened(bool ok) {
        // The slot starts empty and is added only for a container the builder accepted, so nodes_
        // has one entry per open container.
        if (ok) nodes_.push_back(nullptr);
        return ok;
    }

    // In {"a":{"b":1,"b":2}} the second "b" arrives at level 1 with both slots empty: level 0
    // becomes the root, level 1 its child "a", and "b" is noted there. A third "b" finds level 1
    // filled and skips the loop.
    RepeatedMembers::Node& node_of(std::size_t level) {
        std::size_t known = level + 1;  // nodes are made outwards in, so the known ones lead
        while (known > 0 && !nodes_[known - 1]) --known;
        for (std::size_t l = known; l <= level; ++l)
            nodes_[l] = l == 0 ? &repeated_.root() : &nodes_[l - 1]->child(token(l));
        return *nodes_[level];
    }

    RepeatedMembers& repeated_;
    std::vector<RepeatedMembers::Node*> nodes_;  // of the open containers, once needed
};

}  // namespace

std::optional<ServiceJson> parse_service_json(std::string_view text) {
    ServiceJson doc;
    ServiceJsonReader reader(doc.repeated);
    if (!read_json_events(text, reader)) return std::nullopt;
    doc.value = reader.take();
    return doc;
}

// Keeps a pointer to the value, which must outlive the reader. A value that is not an object
// starts the reader as failed, so member never searches it.
ObjectReader::ObjectReader(const ServiceJson& doc, const ordered_json& value, std::string pointer)
    : doc_(doc), object_(&value), pointer_(std::move(pointer)), ok_(value.is_object()) {}

// Null means absent, repeated or already failed; of these, absence alone leaves the flag as it
// was. Once the flag is down, every later read gets null too.
const ordered_json* ObjectReader::member(std::string_view key) {
    if (!ok_) return nullptr;
    if (doc_.repeated.contains(member_pointer(pointer_, key))) {
        ok_ = false;
        return nullptr;
    }
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
}

const ordered_json* ObjectReader::required(std::string_view key) {
    const ordered_json* v = member(key);
    if (!v) ok_ = false;
    return v;
}

std::string ObjectReader::string(std::string_view key) {
    const ordered_json* v = required(key);
    if (!v) return {};
    if (!v->is_string()) {
        ok_ = false;
        return {};
    }
    return v->get<std::string>();
}

// The fallback stands in for a missing member only. An explicit null is not a string and fails the
// reader.
std::string ObjectReader::string_or(std::string_view key, std::string fallback) {
    const ordered_json* v = member(key);
    if (!v) return fallback;
    if (!v->is_string()) {
        ok_ = false;
        return {};
    }
    return v->get<std::string>();
}

// Here null and absent mean the same and neither is a failure.
std::optional<std::string> ObjectReader::nullable_string(std::string_view key) {
    const ordered_json* v = member(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
        ok_ = false;
        return std::nullopt;
    }
    return v->get<std::string>();
}

bool ObjectReader::boolean_or(std::string_view key, bool fallback) {
    const ordered_json* v = member(key);
    if (!v) return fallback;
    if (!v->is_boolean()) {
        ok_ = false;
        return fallback;
    }
    return v->get<bool>();
}

std::uint64_t ObjectReader::u64_or(std::string_view key, std::uint64_t fallback) {
    const ordered_json* v = member(key);
    if (!v) return fallback;
    auto n = as_u64(*v);
    if (!n) {
        ok_ = false;
        return fallback;
    }
    return *n;
}

std::uint32_t ObjectReader::u32_or(std::string_view key, std::uint32_t fallback) {
    const ordered_json* v = member(key);
    if (!v) return fallback;
    auto n = as_u64(*v);
    // 4294967295 still fits; 4294967296 fails the reader instead of wrapping to 0.
    if (!n || *n > UINT32_MAX) {
        ok_ = false;
        return fallback;
    }
    return static_cast<std::uint32_t>(*n);
}

// The value must be the one found under this key, since repeats are looked up by the extended
// path. The child has its own flag, so its failure does not reach this reader.
ObjectReader ObjectReader::child(const ordered_json& value, std::string_view key) const {
    return ObjectReader(doc_, value, member_pointer(pointer_, key));
}

std::optional<std::uint64_t> as_u64(const ordered_json& v) {
    // Unsigned values go first because the integer test below accepts them too, and one above the
    // int64 range would turn negative there. Floating-point numbers such as 5.0 give nothing.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// Sorts keys by byte value, so "B" comes before "a", and keeps array order: {"b":1,"a":[2,1]}
// becomes {"a":[2,1],"b":1}.
ordered_json with_sorted_keys(const ordered_json& v) {
    // Built without recursion: the copy may come from anywhere, however deep.
    struct Step {
        const ordered_json* from;
        ordered_json* to;
    };
    ordered_json out;
    // Each step owns a separate destination slot, so the order in which the stack is worked off
    // does not affect the result.
    std::vector<Step> steps{{&v, &out}};
    while (!steps.empty()) {
        Step step = steps.back();
        steps.pop_back();
        if (step.from->is_object()) {
            using Member = ordered_json::object_t::value_type;
            std::vector<const Member*> members;
            for (const Member& m : step.from->get_ref<const ordered_json::object_t&>()) members.push_back(&m);
            std::sort(members.begin(), members.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
            *step.to = ordered_json::object();
            // The keys are unique already, so the members go in as they are; every
            // member first, then their addresses, once the storage no longer moves.
            auto& object = step.to->get_ref<ordered_json::object_t&>();
            object.reserve(members.size());
            for (const Member* m : members) object.emplace_back(m->first, nullptr);
            for (std::size_t i = 0; i < members.size(); ++i)
                steps.push_back({&members[i]->second, &(object.begin() + static_cast<std::ptrdiff_t>(i))->second});
        } else if (step.from->is_array()) {
            *step.to = ordered_json::array();
            // Sized in full before any element's address is taken, as a later resize could move
            // the elements.
            step.to->get_ref<ordered_json::array_t&>().resize(step.from->size());
            for (std::size_t i = 0; i < step.from->size(); ++i) steps.push_back({&(*step.from)[i], &(*step.to)[i]});
        } else {
            *step.to = *step.from;
        }
    }
    return out;
}

}  // namespace orvex
