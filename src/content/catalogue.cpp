/*
 * Fetches the pack catalogue, decodes it strictly and writes entries back out as JSON.
 * fetch_catalogue hands decode_packs_response to the service client, which applies it to the
 * reply; that in turn runs decode_summary on each entry. One bad entry discards the whole list, so
 * callers never see a partial catalogue.
 */
#include "content/catalogue.hpp"

#include "app/requests.hpp"

namespace orvex {

namespace {

std::optional<PackSummary> decode_summary(ObjectReader& r) {
    PackSummary p;
    p.key = r.string("key");
    p.name = r.string("name");
    p.description = r.string_or("description", "");
    p.version = r.string("version");
    p.treeHash = r.string("treeHash");
    // A missing or non-u64 number marks the reader as failed. The 0 returned then is a filler that
    // lets decoding run on to the single ok() check, which drops the entry.
    auto required_u64 = [&](std::string_view key) -> std::uint64_t {
        const ordered_json* v = r.required(key);
        auto n = v ? as_u64(*v) : std::nullopt;
        if (!n) r.fail();
        return n.value_or(0);
    };
    p.totalSize = required_u64("totalSize");
    p.fileCount = required_u64("fileCount");
    p.publishedAt = r.string("publishedAt");
    if (!r.ok()) return std::nullopt;
    return p;
}

}  // namespace

std::optional<std::vector<PackSummary>> decode_packs_response(const ServiceJson& doc) {
    if (!doc.value.is_object()) return std::nullopt;
    ObjectReader root(doc, doc.value, "");
    const ordered_json* packs = root.required("packs");
    // An empty array passes and gives an empty list, which is distinct from the nothing returned
    // for a malformed reply.
    if (!packs || !packs->is_array() || !root.ok()) return std::nullopt;
    std::vector<PackSummary> out;
    out.reserve(packs->size());
    const std::string pointer = member_pointer("", "packs");
    for (std::size_t i = 0; i < packs->size(); ++i) {
        const ordered_json& entry = (*packs)[i];
        if (!entry.is_object()) return std::nullopt;
        // The reader gets the entry's own position in the document: for the third entry, the
        // pointer of "packs" followed by "/2".
        ObjectReader reader(doc, entry, pointer + "/" + std::to_string(i));
        auto summary = decode_summary(reader);
        if (!summary) return std::nullopt;
        out.push_back(std::move(*summary));
    }
    return out;
}

nlohmann::ordered_json pack_summary_json(const PackSummary& p) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["key"] = p.key;
    j["name"] = p.name;
    j["description"] = p.description;
    j["version"] = p.version;
    j["treeHash"] = p.treeHash;
    j["totalSize"] = p.totalSize;
    j["fileCount"] = p.fileCount;
    j["publishedAt"] = p.publishedAt;
    return j;
}

Result<std::vector<PackSummary>> fetch_catalogue(App& app) {
    return get_json<std::vector<PackSummary>>(app, "/content/packs", &decode_packs_response);
}

}  // namespace orvex
