/*
 * Builds the records that tell where a pack operation stands and sends them as events. An
 * operation starts from new_content_progress, its steps fill in the counters, and
 * final_content_progress picks the closing phase from the error. Each record passes through
 * content_progress_json on its way out in emit_content_progress; the functions share no state.
 */
#include "content/progress.hpp"

#include <exception>

#include <fmt/format.h>

#include "app/app.hpp"

namespace orvex {

std::string_view content_phase_name(ContentPhase phase) {
    switch (phase) {
        case ContentPhase::Fetching: return "fetching";
        case ContentPhase::Planning: return "planning";
        case ContentPhase::Staging: return "staging";
        case ContentPhase::Downloading: return "downloading";
        case ContentPhase::Verifying: return "verifying";
        case ContentPhase::Installing: return "installing";
        case ContentPhase::Done: return "done";
        case ContentPhase::Cancelled: return "cancelled";
        case ContentPhase::Failed: return "failed";
    }
    // The switch has no default, so a compiler that checks enum switches can point out a phase
    // without a name. Only a value outside the enumerators gets here.
    return "failed";
}

ContentProgress new_content_progress(std::string_view key, ContentPhase phase) {
    ContentProgress p;
    p.key = std::string(key);
    p.phase = phase;
    return p;
}

ContentProgress final_content_progress(std::string_view key, const AppError* failure) {
    if (!failure) return new_content_progress(key, ContentPhase::Done);
    // Tested before the general failure, so a cancelled operation carries no message.
    if (failure->is<err::Cancelled>()) return new_content_progress(key, ContentPhase::Cancelled);
    ContentProgress failed = new_content_progress(key, ContentPhase::Failed);
    failed.message = failure->message();
    return failed;
}

nlohmann::ordered_json content_progress_json(const ContentProgress& p) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["key"] = p.key;
    j["phase"] = std::string(content_phase_name(p.phase));
    j["bytesDone"] = p.bytesDone;
    j["bytesTotal"] = p.bytesTotal;
    j["filesDone"] = p.filesDone;
    j["filesTotal"] = p.filesTotal;
    j["bytesPerSec"] = p.bytesPerSec;
    // Written as null when there is no text, so the member is present in each record.
    j["message"] = p.message ? nlohmann::ordered_json(*p.message) : nlohmann::ordered_json(nullptr);
    return j;
}

void emit_content_progress(App& app, const ContentProgress& progress) {
    try {
        app.events.emit(std::string(kContentProgressEvent), content_progress_json(progress));
    } catch (const std::exception& e) {
        app.log.debug(log_target("content"), fmt::format("progress emit failed: {}", e.what()));
    }
}

}  // namespace orvex
