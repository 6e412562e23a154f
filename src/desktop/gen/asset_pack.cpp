/*
 * Packs a set of files into a lookup table that needs no probing, and writes that table out as C++
 * source or serves it from memory. Packing hashes scripts from their original bytes, compresses
 * each file, then places files and HTML documents in two separate slot arrays, each with its own
 * seed. A reader finds an entry by hashing its key with the stored seed and masking with the slot
 * count, so the seed, the count and the slot order must stay together. An empty key marks a free
 * slot.
 */
#include "desktop/gen/asset_pack.hpp"

#include <algorithm>
#include <stdexcept>

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/text.hpp"

namespace orvex::assetgen {

namespace {

// `size` goes in as the buffer's capacity and comes back as the length written, hence the final
// resize. A bound of zero means the library could not give one, and a guess with some headroom is
// used.
std::string brotli_compress(std::string_view bytes, int quality) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) size = bytes.size() + 1024;
    std::string out(size, '\0');
    auto mode = BROTLI_MODE_GENERIC;
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

struct ScriptTag {
    std::string attributes;  // lower-cased
    std::string raw_attributes;
    std::string body;
};

// Tags are found in a lower-cased copy, but values and bodies are cut from the original at the
// same offsets, so lower-casing must not change the length. An opening tag without its end, or a
// script without a closing tag, ends the scan.
std::vector<ScriptTag> script_tags(std::string_view html) {
    std::vector<ScriptTag> tags;
    const std::string lower = ascii_lower(html);
    std::size_t pos = 0;
    while ((pos = lower.find("<script", pos)) != std::string::npos) {
        std::size_t open_end = lower.find('>', pos);
        if (open_end == std::string::npos) break;
        std::size_t close = lower.find("</script", open_end);
        if (close == std::string::npos) break;
        ScriptTag tag;
        // 7 is the length of "<script", so for `<script src="a.js">` the attributes are `
        // src="a.js"` with the leading space kept.
        tag.attributes = lower.substr(pos + 7, open_end - pos - 7);
        tag.raw_attributes = std::string(html.substr(pos + 7, open_end - pos - 7));
        tag.body = std::string(html.substr(open_end + 1, close - open_end - 1));
        tags.push_back(std::move(tag));
        pos = close;
    }
    return tags;
}

// The value of `name="…"` (or single-quoted, or bare) in an opening tag.
std::optional<std::string> attribute(const ScriptTag& tag, std::string_view name) {
    std::size_t at = 0;
    while ((at = tag.attributes.find(name, at)) != std::string::npos) {
        // The name must start the text or follow white space; otherwise "src" would also be found
        // inside "data-src".
        bool boundary = at == 0 || std::string_view(" \t\r\n").find(tag.attributes[at - 1]) != std::string_view::npos;
        std::size_t after = at + name.size();
        while (after < tag.attributes.size() && tag.attributes[after] == ' ') ++after;
        if (boundary && after < tag.attributes.size() && tag.attributes[after] == '=') {
            std::size_t v = after + 1;
            while (v < tag.attributes.size() && tag.attributes[v] == ' ') ++v;
            if (v >= tag.attributes.size()) return std::string();
            char quote = tag.attributes[v];
            if (quote == '"' || quote == '\'') {
                std::size_t end = tag.attributes.find(quote, v + 1);
                // Quotes are located in the lower-cased text, but the value is taken from the raw
                // one because paths are case-sensitive. An unclosed quote takes the rest of the
                // tag.
                return tag.raw_attributes.substr(v + 1, end == std::string::npos ? std::string::npos : end - v - 1);
            }
            std::size_t end = tag.attributes.find_first_of(" \t\r\n", v);
            return tag.raw_attributes.substr(v, end == std::string::npos ? std::string::npos : end - v);
        }
        // A match that is no attribute with a value is passed over, so a bare `src` without "="
        // counts as absent.
        at = after;
    }
    return std::nullopt;
}

// Moves each item to the slot its key hashes to; the remaining slots stay default-constructed,
// with an empty key. Keys must therefore be non-empty as well as distinct.
template <class Slot, class KeyOf>
std::vector<Slot> place(std::vector<Slot> items, KeyOf key_of, std::uint64_t& seed_out) {
    std::vector<std::string> keys;
    for (const auto& i : items) keys.push_back(key_of(i));
    auto [seed, count] = find_perfect_hash(keys);
    std::vector<Slot> slots(count);
    for (auto& i : items) {
        // The count is a power of two, so the mask equals a modulo. The key is read before the
        // item is moved from.
        auto index = asset_key_hash(key_of(i), seed) & (count - 1);
        slots[index] = std::move(i);
    }
    seed_out = seed;
    return slots;
}

// Writing each byte as a hex escape keeps quotes, backslashes and zero bytes intact. An escape is
// followed by another backslash or a quote, so it cannot absorb a following digit. Adjacent
// literals, split every 40 bytes, are joined by the compiler.
void append_literal(std::string& out, std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 40 == 0) out += "\"\n    \"";
        auto c = static_cast<unsigned char>(bytes[i]);
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    out += '"';
}

std::string quoted(std::string_view text) {
    std::string out;
    append_literal(out, text);
    return out;
}

}  // namespace

std::string csp_hash(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // A 32-byte digest encodes to 44 characters plus a terminating zero, which fits in 64.
    unsigned char b64[64] = {};
    int n = EVP_EncodeBlock(b64, digest, sizeof digest);
    return fmt::format("'sha256-{}'", std::string_view(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)));
}

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> out;
    for (const auto& tag : script_tags(html))
        if (!attribute(tag, "src")) out.push_back(tag.body);
    return out;
}

std::vector<std::string> script_sources(std::string_view html) {
    // A script whose type is missing or is not "module" in any letter case counts as classic.
    std::vector<std::string> modules, classic;
    for (const auto& tag : script_tags(html)) {
        auto src = attribute(tag, "src");
        if (!src) continue;
        auto type = attribute(tag, "type");
        (type && ascii_lower(*type) == "module" ? modules : classic).push_back(*src);
    }
    modules.insert(modules.end(), classic.begin(), classic.end());
    return modules;
}

// Keys must be distinct: two equal keys collide under every seed, so the search would never end.
// The count starts at 4 and doubles until at least half the slots are free, so 5 keys start with
// 16. No keys give seed 1 and 4 slots.
std::pair<std::uint64_t, std::size_t> find_perfect_hash(const std::vector<std::string>& keys) {
    std::size_t count = 4;
    while (count < keys.size() * 2) count *= 2;
    for (;; count *= 2) {
        std::vector<char> used(count);
        // If no seed in this range separates the keys, the outer loop doubles the table and starts
        // again from seed 1.
        for (std::uint64_t seed = 1; seed < 200000; ++seed) {
            std::fill(used.begin(), used.end(), 0);
            bool ok = true;
            for (const auto& k : keys) {
                char& u = used[asset_key_hash(k, seed) & (count - 1)];
                if (u) {
                    ok = false;
                    break;
                }
                u = 1;
            }
            if (ok) return {seed, count};
        }
    }
}

AssetPack pack_assets(std::vector<SourceFile> files, int quality) {
    // Sorting makes the order of the hashes independent of the order in which the files were
    // handed in.
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
    AssetPack pack;

    // Script hashes: the document's own scripts first, then every other script file.
    std::vector<std::string> ordered;
    auto document = std::find_if(files.begin(), files.end(), [](const SourceFile& f) { return f.key == "/index.html"; });
    if (document != files.end())
        for (auto src : script_sources(document->bytes)) {
            // Brings a src to the form of a file key: "js/app.js?v=1" becomes "/js/app.js".
            if (auto q = src.find_first_of("?#"); q != std::string::npos) src.resize(q);
            if (!src.starts_with("/")) src = "/" + src;
            if (std::find(ordered.begin(), ordered.end(), src) == ordered.end()) ordered.push_back(src);
        }
    for (const auto& f : files)
        if (f.key.ends_with(".js") && std::find(ordered.begin(), ordered.end(), f.key) == ordered.end())
            ordered.push_back(f.key);
    for (const auto& key : ordered) {
        auto file = std::find_if(files.begin(), files.end(), [&](const SourceFile& f) { return f.key == key; });
        // A src that names no packed file, such as one on another host, yields no hash.
        if (file != files.end()) pack.script_hashes.push_back(csp_hash(file->bytes));
    }

    std::vector<InlineSlot> inline_items;
    for (const auto& f : files) {
        if (!f.key.ends_with(".html")) continue;
        // A document without inline scripts still gets a slot, with an empty hash list.
        InlineSlot slot{f.key, {}};
        for (const auto& body : inline_scripts(f.bytes)) slot.hashes.push_back(csp_hash(body));
        inline_items.push_back(std::move(slot));
    }
    pack.inline_slots = place(std::move(inline_items), [](const InlineSlot& s) { return s.html_key; }, pack.inline_seed);

    std::vector<PackedSlot> packed;
    for (auto& f : files) packed.push_back({f.key, brotli_compress(f.bytes, quality)});
    pack.slots = place(std::move(packed), [](const PackedSlot& s) { return s.key; }, pack.seed);
    return pack;
}

std::string emit_cpp(const AssetPack& pack, std::string_view function) {
    std::string out = "// Generated at build time by embed_assets.\n#include \"desktop/asset_table.hpp\"\n\nnamespace orvex {\nnamespace {\n";
    for (std::size_t i = 0; i < pack.slots.size(); ++i) {
        if (pack.slots[i].key.empty()) continue;
        out += fmt::format("// {}\nconstexpr char kData{}[] =\n    ", pack.slots[i].key, i);
        append_literal(out, pack.slots[i].compressed);
        out += ";\n";
    }
    out += "constexpr AssetRecord kSlots[] = {\n";
    for (std::size_t i = 0; i < pack.slots.size(); ++i) {
        const auto& s = pack.slots[i];
        // The compressed size is written out because the char array also holds the literal's
        // terminating zero.
        if (s.key.empty()) out += "    {},\n";
        else out += fmt::format("    {{std::string_view({}, {}), kData{}, {}}},\n", quoted(s.key), s.key.size(), i, s.compressed.size());
    }
    out += "};\nconstexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : pack.script_hashes) out += fmt::format("    {},\n", quoted(h));
    // The extra empty string keeps the array from having zero elements, which C++ forbids; the
    // count passed to the span below leaves it out.
    out += "    \"\"};\n";
    for (std::size_t i = 0; i < pack.inline_slots.size(); ++i) {
        out += fmt::format("constexpr std::string_view kInline{}[] = {{", i);
        for (const auto& h : pack.inline_slots[i].hashes) out += quoted(h) + ", ";
        out += "\"\"};\n";
    }
    out += "constexpr InlineScriptHashes kInlineSlots[] = {\n";
    for (std::size_t i = 0; i < pack.inline_slots.size(); ++i) {
        const auto& s = pack.inline_slots[i];
        out += fmt::format("    {{{}, std::span<const std::string_view>(kInline{}, {})}},\n",
                           s.html_key.empty() ? std::string("{}") : quoted(s.html_key), i, s.hashes.size());
    }
    out += "};\n}  // namespace\n\n";
    out += fmt::format(
        "const AssetTable& {}() {{\n"
        "    static const AssetTable table{{kSlots, {}ULL,\n"
        "        std::span<const std::string_view>(kScriptHashes, {}), kInlineSlots, {}ULL}};\n"
        "    return table;\n}}\n\n}}  // namespace orvex\n",
        function, pack.seed, pack.script_hashes.size(), pack.inline_seed);
    return out;
}

// The records and views point into pack_, so the pack is moved in first and not changed
// afterwards. The vectors are complete before table_ is built from them, since later growth could
// move their storage.
OwnedAssetTable::OwnedAssetTable(AssetPack pack) : pack_(std::move(pack)) {
    for (const auto& s : pack_.slots) records_.push_back({s.key, s.compressed.data(), s.compressed.size()});
    for (const auto& h : pack_.script_hashes) script_hashes_.push_back(h);
    for (const auto& s : pack_.inline_slots) inline_hash_views_.emplace_back(s.hashes.begin(), s.hashes.end());
    for (std::size_t i = 0; i < pack_.inline_slots.size(); ++i)
        inline_records_.push_back({pack_.inline_slots[i].html_key, inline_hash_views_[i]});
    table_ = AssetTable{records_, pack_.seed, script_hashes_, inline_records_, pack_.inline_seed};
}

}  // namespace orvex::assetgen
