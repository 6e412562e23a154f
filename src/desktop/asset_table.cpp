/*
 * Looks up embedded assets by key and unpacks them with Brotli. Assets and the per-page inline
 * script hashes sit in separate hash tables, each with its own seed, and both are searched through
 * find_slot.
 */
#include "desktop/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace orvex {

namespace {
template <class Slot>
const Slot* find_slot(std::span<const Slot> slots, std::uint64_t seed, std::string_view key, auto key_of) {
    if (slots.empty()) return nullptr;
    // The mask needs a power-of-two slot count: with 8 slots, hash 29 lands in slot 5. Nothing
    // else is probed, so the table must hold each key exactly where its seed puts it.
    const Slot& slot = slots[asset_key_hash(key, seed) & (slots.size() - 1)];
    return key_of(slot) == key && !key.empty() ? &slot : nullptr;
}
}  // namespace

const AssetRecord* find_asset(const AssetTable& table, std::string_view key) {
    return find_slot(table.slots, table.seed, key, [](const AssetRecord& r) { return r.key; });
}

std::optional<std::string> brotli_decompress(const char* data, std::size_t size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(data);
    std::size_t avail_in = size;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        std::uint8_t* next_out = buffer;
        std::size_t avail_out = sizeof buffer;
        auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
        // Input left over after the stream's end counts as failure. An asset of 150000 bytes takes
        // three rounds, of 65536, 65536 and 18928 bytes.
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(std::move(out)) : std::nullopt;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // an error, or a stream cut short
    }
}

std::optional<std::string> get_asset(const AssetTable& table, std::string_view key) {
    const AssetRecord* record = find_asset(table, key);
    if (!record) return std::nullopt;
    return brotli_decompress(record->data, record->size);
}

std::vector<std::string> script_hashes_for(const AssetTable& table, std::string_view html_key) {
    std::vector<std::string> out(table.script_hashes.begin(), table.script_hashes.end());
    const auto* inline_hashes = find_slot(table.inline_slots, table.inline_seed, html_key,
                                          [](const InlineScriptHashes& s) { return s.html_key; });
    // A page without an entry of its own still gets the table's shared hashes.
    if (inline_hashes) out.insert(out.end(), inline_hashes->hashes.begin(), inline_hashes->hashes.end());
    return out;
}

}  // namespace orvex
