#pragma once
// Building JSON values from text that comes from outside, in time that grows with
// the text rather than with its square.
//
// nlohmann's own builders are quadratic on hostile input: an ordered object finds
// each new key by a linear search of the members so far, and with a parse callback
// (the only way to bound the depth) every closed object makes its parent be searched
// for a discarded member. A 16 MiB reply of small keys
// or of empty objects would hold a thread for hours. Here each open object keeps an
// index of its keys (O(log n) a key, no copies of the keys), members keep the order
// they were written in, and nesting past kMaxJsonDepth is refused while it is read.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvex {

// The members of one ordered object under construction, found by key.
class ObjectKeys {
public:
    using json = nlohmann::ordered_json;

    explicit ObjectKeys(json::object_t& object);

    struct Member {
        json* value;        // valid until the next member is added
        std::size_t index;  // its place in the object
        bool repeated;  // the key was there already; its value stays in its first place
    };
    // The member named `key`: the one already there, or a new null member at the end.
    Member member(std::string_view key);

private:
    struct ByKey {
        using is_transparent = void;
        const json::object_t* object;
        std::string_view key_at(std::size_t i) const;
        bool operator()(std::size_t a, std::size_t b) const { return key_at(a) < key_at(b); }
        bool operator()(std::size_t a, std::string_view b) const { return key_at(a) < b; }
        bool operator()(std::string_view a, std::size_t b) const { return a < key_at(b); }
    };
    json::object_t* object_;
    // Positions of the members, ordered by their keys. A tree, not a hash table: no
    // choice of keys can make its lookups slower, where keys chosen to collide can.
    std::set<std::size_t, ByKey> positions_;
};

// A handler for nlohmann's SAX parser (see read_json_events) that builds the value.
// A key given twice in one object keeps its first place and takes the later value,
// as nlohmann's parser does; key_repeated() tells a caller that wants to know.
class JsonValueBuilder {
public:
    using json = nlohmann::ordered_json;

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    // Strings are copied, not taken: the parser's buffer has room to spare that
    // would stay with every string of the value.
    bool string(json::string_t& v) { return put(json(v)); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(json::string_t& k);
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

    // Whether the key just read had been given before in its object.
    bool key_repeated() const { return repeated_; }
    // The key just read.
    const std::string& last_key() const;
    // Containers open now; the outermost is level 0.
    std::size_t depth() const { return open_.size(); }
    // The JSON pointer token of the container open at `level` (1 .. depth() - 1)
    // within the one around it: its key (escaped) or its index.
    std::string token(std::size_t level) const;

    json take() { return std::move(root_); }

private:
    struct Open {
        json* container;
        std::size_t index_in_parent;
        std::optional<ObjectKeys> keys;  // for an object
    };

    bool put(json&& v) {
        place(std::move(v));
        return true;
    }
    json* place(json&& v);
    bool open(json&& container);
    bool close();

    json root_;
    std::vector<Open> open_;
    json* slot_ = nullptr;  // the member whose key was read last
    std::size_t slot_index_ = 0;
    bool repeated_ = false;
};

// Runs nlohmann's SAX parser over one JSON value with only white space around it.
// False when the text is not that or the handler stopped it.
template <class Handler>
bool read_json_events(std::string_view text, Handler& handler) {
    try {
        return nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &handler, nlohmann::detail::input_format_t::json,
                                                 /*strict=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::ordered_json::exception&) {
        return false;
    }
}

}  // namespace orvex
