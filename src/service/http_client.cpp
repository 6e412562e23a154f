/*
 * Sends HTTP requests through libcurl and hands the reply back as soon as its head has arrived.
 * HttpClient::send runs each redirect hop as a Transfer, which borrows a multi handle from the
 * client's pool, pumps it until the head is complete and then belongs to the HttpResponse. The
 * body is pulled later, chunk by chunk, by pumping the same handle on the reader's thread.
 * Destroying the response gives the multi handle, with its open connections, back to the pool.
 * Configuration, pool and trust store live in Shared, which the client and each Transfer keep
 * alive.
 */
#include "service/http_client.hpp"

#include <algorithm>
#include <mutex>
#include <stop_token>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/curl_handles.hpp"
#include "core/text.hpp"
#include "service/redirects.hpp"

namespace orvex {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct X509StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;

// The authorities libcurl would trust (its built-in CA file and folder, or
// OpenSSL's defaults when it has none), plus the extra ones, with the
// verification flags libcurl sets on a store of its own. Nothing when the
// system's authorities cannot be read, which libcurl also refuses.
X509StorePtr load_trust(const std::vector<X509Ptr>& extra) {
    X509StorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* file = info ? info->cainfo : nullptr;
    const char* folder = info ? info->capath : nullptr;
    // X509_STORE_load_locations accepts a null file or folder but fails when both are null, hence
    // the separate branch for OpenSSL's defaults.
    const bool loaded = (file || folder) ? X509_STORE_load_locations(store.get(), file, folder) == 1
                                         : X509_STORE_set_default_paths(store.get()) == 1;
    if (!loaded) {
        // OpenSSL keeps errors in a queue per thread. One left behind could be taken for the
        // failure of a later TLS call on this thread.
        ERR_clear_error();
        return nullptr;
    }
    // A certificate already there is not an error.
    for (const auto& cert : extra) X509_STORE_add_cert(store.get(), cert.get());
    // Partial chains let a certificate in the store end the chain even when it is not self-signed,
    // so an intermediate authority in the extra file is enough.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    ERR_clear_error();
    return store;
}

}  // namespace

// Idle multi handles are kept with the connections they hold open, so later
// requests reuse them; each is driven by one thread at a time.
struct HttpClient::Shared {
    // Set before the client is handed out and only read afterwards, so it needs no lock; the same
    // holds for the members up to `shares_trust`.
    HttpClientConfig config;
    // The transport overrides in the forms curl takes, made once at build.
    std::vector<X509Ptr> extra_ca;
    // curl keeps a pointer to this list rather than a copy, so it must outlive the transfers that
    // use it.
    CurlSlist connect_to;
    // Set when libcurl uses OpenSSL: every TLS connection of this client then
    // verifies against one store, read from disk at the first of them. Left to
    // itself, libcurl parses the whole CA bundle again for each new connection.
    bool shares_trust = false;
    // Guards `idle` only; the trust store has its own once_flag.
    std::mutex m;
    std::vector<CurlMulti> idle;

    X509_STORE* trust() {
        // Concurrent first callers wait for one load. A null result is remembered too, so after a
        // failed load every later TLS connection of this client fails as well.
        std::call_once(trust_loaded, [&] { trust_store = load_trust(extra_ca); });
        return trust_store.get();
    }

    explicit Shared(HttpClientConfig c) : config(std::move(c)) {}

    CurlMulti take() {
        {
            std::lock_guard l(m);
            if (!idle.empty()) {
                // Takes the handle returned last, whose connections are the likeliest to be still
                // open. Removing it from the list gives the caller sole use of it.
                CurlMulti multi = std::move(idle.back());
                idle.pop_back();
                return multi;
            }
        }
        // Created outside the lock. The result may be null, which the caller has to check.
        return CurlMulti(curl_multi_init());
    }

    // Keeps `multi` for a later request, or lets it go when enough are kept already.
    void give(CurlMulti multi) {
        constexpr std::size_t kMaxIdle = 16;
        std::lock_guard l(m);
        // Beyond the limit, `multi` is destroyed with the parameter and its connections close.
        if (idle.size() < kMaxIdle) idle.push_back(std::move(multi));
    }

private:
    std::once_flag trust_loaded;
    X509StorePtr trust_store;
};

namespace {

// on_body compares before it appends, so this is a threshold and not a hard cap: at 262143
// buffered bytes one more whole piece is still accepted.
constexpr std::size_t kMaxBufferedBody = 256 * 1024;

// The beginnings of this client's NETWORK texts.
constexpr std::string_view kBuildFailure = "builder error for url (";
// The URL prefixes end in an open parenthesis that the format string "{}{}): {}" closes after the
// URL.
constexpr std::string_view kSendFailure = "error sending request for url (";
constexpr std::string_view kRedirectFailure = "error following redirect for url (";
constexpr std::string_view kBodyFailure = "error reading response body: ";
constexpr std::string_view kDecodeFailure = "error decoding response body";

// Runs on whichever thread requests the stop. curl_multi_wakeup is the multi call that libcurl
// allows from another thread while this one polls.
struct Waker {
    CURLM* multi;
    void operator()() const { curl_multi_wakeup(multi); }
};

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Global because curl_global_init belongs to the process: several clients share one
// initialization.
std::once_flag curl_ready;

// Runs for every new TLS context: it verifies against the client's own store
// (the system's authorities and the extra ones), shared, not copied.
CURLcode use_client_trust(CURL*, void* ssl_ctx, void* shared) {
    X509_STORE* store = static_cast<HttpClient::Shared*>(shared)->trust();
    // Aborts the connection with a code that failure_of reports as a TLS failure.
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    // The set1 form takes a reference of its own, so freeing the context later leaves the client's
    // store alive.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

Result<std::vector<X509Ptr>> read_authorities(const std::filesystem::path& file) {
    struct BioFree {
        void operator()(BIO* b) const { BIO_free(b); }
    };
    auto failed = [&](std::string_view why) {
        return fail(err::Http{fmt::format("cannot use the CA file {}: {}", file.string(), why)});
    };
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(file.c_str(), "r"));
    if (!bio) {
        ERR_clear_error();
        return failed("it cannot be read");
    }
    std::vector<X509Ptr> certs;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(cert);
    // The loop ends with a null certificate, and even a plain end of file leaves an error in
    // OpenSSL's queue.
    ERR_clear_error();
    if (certs.empty()) return failed("no PEM certificate in it");
    return certs;
}

// What a failed transfer's code says about where it failed; `otherwise` for the
// codes that name no stage of their own.
HttpFailure failure_of(CURLcode code, HttpFailure otherwise) {
    // The caller passes the stage it was in as `otherwise`, so a dropped connection, for example,
    // counts as a sending failure while waiting for the head.
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT: return HttpFailure::Connect;
        case CURLE_OPERATION_TIMEDOUT: return HttpFailure::TimedOut;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_USE_SSL_FAILED: return HttpFailure::Tls;
        default: return otherwise;
    }
}

bool tls_backend_is_openssl() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // A backend that reports another name, OpenSSL's forks included, leaves trust to libcurl and
    // makes build refuse an extra CA file.
    return info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL");
}

}  // namespace

AppError decoding_error() { return err::Http{std::string(kDecodeFailure), HttpFailure::Decode}; }

// One request and its reply. curl holds raw pointers to this object and its error buffer, so it
// must not move in memory; owners pass it around by unique_ptr. It is used by one thread at a
// time, and the callbacks run inside that thread's pump.
class Transfer {
public:
    explicit Transfer(std::shared_ptr<HttpClient::Shared> owner) : owner_(std::move(owner)) {}

    ~Transfer() {
        // The easy handle leaves the multi before either goes, and the multi goes back
        // to the pool with its connections.
        if (easy_ && multi_) curl_multi_remove_handle(multi_.get(), easy_.get());
        easy_.reset();
        if (multi_) owner_->give(std::move(multi_));
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Only prepares the handles; the network work begins with the first pump. After a failure the
    // destructor still cleans up whatever was acquired.
    Status start(const HttpRequest& request) {
        url_ = request.url;
        multi_ = owner_->take();
        easy_.reset(curl_easy_init());
        if (!multi_ || !easy_) return fail(send_error("cannot set up the transfer", HttpFailure::Send));
        const HttpClientConfig& c = owner_->config;
        error_text_[0] = '\0';
        curl_easy_setopt(easy_.get(), CURLOPT_ERRORBUFFER, error_text_);
        // Keeps libcurl from using signals for timeouts, which would affect the whole
        // multithreaded process.
        curl_easy_setopt(easy_.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_.get(), CURLOPT_URL, request.url.c_str());
        // Any other scheme, such as file, ends in CURLE_UNSUPPORTED_PROTOCOL, which wait_for_head
        // reports as a build failure.
        curl_easy_setopt(easy_.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed by HttpClient::send, so that plan_redirect decides on each hop.
        curl_easy_setopt(easy_.get(), CURLOPT_FOLLOWLOCATION, 0L);
        // Otherwise a proxy's answer to CONNECT would reach on_header and be parsed as the reply's
        // own head.
        curl_easy_setopt(easy_.get(), CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // Limits connecting only. Silence after that is measured in pump, and no limit is set on
        // the total duration.
        curl_easy_setopt(easy_.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(c.connect_timeout.count()));
        curl_easy_setopt(easy_.get(), CURLOPT_USERAGENT, c.user_agent.c_str());
        curl_easy_setopt(easy_.get(), CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(easy_.get(), CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, this);
        if (owner_->shares_trust) {
            // libcurl reads no CA file or folder itself: the store comes from the callback.
            curl_easy_setopt(easy_.get(), CURLOPT_CAINFO, static_cast<const char*>(nullptr));
            curl_easy_setopt(easy_.get(), CURLOPT_CAPATH, static_cast<const char*>(nullptr));
            curl_easy_setopt(easy_.get(), CURLOPT_SSL_CTX_FUNCTION, &use_client_trust);
            // A raw pointer, valid because `owner_` holds Shared until the easy handle is gone.
            curl_easy_setopt(easy_.get(), CURLOPT_SSL_CTX_DATA, owner_.get());
        }
        if (owner_->connect_to) curl_easy_setopt(easy_.get(), CURLOPT_CONNECT_TO, owner_->connect_to.get());

        if (request.method == "POST") {
            curl_easy_setopt(easy_.get(), CURLOPT_POST, 1L);
            // The size has to be set before COPYPOSTFIELDS, which then copies exactly that many
            // bytes; without it the copy would stop at the first zero byte.
            curl_easy_setopt(easy_.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy_.get(), CURLOPT_COPYPOSTFIELDS, request.body.c_str());
        } else if (request.method == "HEAD") {
            // Naming HEAD through CUSTOMREQUEST would change only the verb and leave curl waiting
            // for a body that never comes.
            curl_easy_setopt(easy_.get(), CURLOPT_NOBODY, 1L);
        } else if (request.method != "GET") {
            curl_easy_setopt(easy_.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        for (const auto& h : request.headers) {
            // "Name;" is curl's way to send a header with an empty value.
            std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
            if (!append_header(line)) return fail(send_error("out of memory", HttpFailure::Send));
        }
        // Small JSON bodies gain nothing from a 100-continue round trip.
        if (!append_header("Expect:")) return fail(send_error("out of memory", HttpFailure::Send));
        // curl does not copy the list, so `header_list_` must keep it until the easy handle is
        // released.
        curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, header_list_.get());

        if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK)
            return fail(send_error("cannot start the transfer", HttpFailure::Send));
        return {};
    }

    Status wait_for_head(const CancelToken* cancel) {
        ORVEX_TRY(pump([&] { return head_done_; }, cancel, /*reading_body=*/false));
        // A complete head counts as success even if the transfer has already ended or failed;
        // next_chunk reports a body error later.
        if (head_done_) return {};
        // A URL the library cannot use is the caller's fault; nothing was sent.
        if (result_ == CURLE_URL_MALFORMAT || result_ == CURLE_UNSUPPORTED_PROTOCOL)
            return fail(err::Http{fmt::format("{}{}): {}", kBuildFailure, url_, result_text()), HttpFailure::Build,
                                  static_cast<int>(result_)});
        return fail(send_error(result_text(), failure_of(result_, HttpFailure::Send)));
    }

    // Gives a chunk, an empty optional at the end of the body, or an error. Buffered bytes go out
    // before an error is reported, and once the end is reached further calls repeat it.
    Result<std::optional<std::string>> next_chunk(const CancelToken* cancel) {
        if (body_.empty() && !finished_) {
            if (paused_) {
                // Cleared first, because unpausing may call on_body at once with the held data,
                // and that call may pause the transfer again.
                paused_ = false;
                curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
            }
            ORVEX_TRY(pump([&] { return !body_.empty(); }, cancel, /*reading_body=*/true));
        }
        if (!body_.empty()) {
            std::string chunk = std::move(body_);
            // A moved-from string has an unspecified value, and on_body appends to this one.
            body_.clear();
            return std::optional<std::string>(std::move(chunk));
        }
        if (result_ != CURLE_OK) {
            const HttpFailure kind = result_ == CURLE_OPERATION_TIMEDOUT ? HttpFailure::TimedOut : HttpFailure::Body;
            return fail(read_error(result_text(), kind));
        }
        return std::optional<std::string>();
    }

    std::uint16_t status() const { return status_; }
    const std::vector<HttpHeader>& headers() const { return received_; }
    const std::string& url() const { return url_; }

private:
    bool append_header(const std::string& line) {
        // A failed append leaves the old list untouched, so ownership changes hands only after
        // success.
        curl_slist* next = curl_slist_append(header_list_.get(), line.c_str());
        if (!next) return false;
        // On success the list grew in place; the new head owns it all.
        (void)header_list_.release();
        header_list_.reset(next);
        return true;
    }

    // curl calls this once per complete header line. Returning anything but the full length would
    // abort the transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t length = size * count;
        ++t->progress_;
        if (t->head_done_) return length;  // trailers of a chunked body
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // A new status line starts a new head (after 1xx interim replies).
            auto space = line.find(' ');
            int code = 0;
            if (space != std::string_view::npos) {
                // Reads at most three digits after the first space: in "HTTP/1.1 404 Not Found"
                // these are positions 9 to 11, giving 404. A line without a reason phrase works
                // too, and no digits leave 0.
                for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                    if (line[i] < '0' || line[i] > '9') break;
                    code = code * 10 + (line[i] - '0');
                }
            }
            t->status_ = static_cast<std::uint16_t>(code);
            t->received_.clear();
        } else if (line.empty()) {
            // The blank line after an interim reply such as 103 does not end the wait, since the
            // final head is still to come.
            if (t->status_ >= 200) t->head_done_ = true;
        } else if ((line.front() == ' ' || line.front() == '\t') && !t->received_.empty()) {
            // A line that starts with a blank continues the previous header's value and is joined
            // to it with one space.
            t->received_.back().value += " ";
            t->received_.back().value += trim_blanks(line);
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            // Names are stored in lower case, which the lookups in HttpResponse rely on. The split
            // is at the first colon, so a value may contain more of them.
            t->received_.push_back({ascii_lower(trim_blanks(line.substr(0, colon))),
                                    std::string(trim_blanks(line.substr(colon + 1)))});
        }
        return length;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t length = size * count;
        // Bounded buffering: a reader that falls behind pauses the transfer
        // instead of letting a fast sender fill memory.
        if (t->body_.size() >= kMaxBufferedBody) {
            t->paused_ = true;
            // Pausing consumes nothing: curl keeps this piece and delivers it again after
            // next_chunk resumes the transfer.
            return CURL_WRITEFUNC_PAUSE;
        }
        ++t->progress_;
        t->body_.append(data, length);
        return length;
    }

    // Drives the transfer on the calling thread until `ready` holds, the transfer ends, the token
    // is cancelled or nothing arrives for the read timeout. Success therefore does not prove
    // `ready`; callers look at their own condition and then at `result_`.
    template <class Ready>
    Status pump(Ready ready, const CancelToken* cancel, bool reading_body) {
        std::optional<std::stop_callback<Waker>> waker;
        // Registered before the first cancellation check, so a stop that arrives between the check
        // and the poll still wakes the poll. Its destructor waits for a running callback, so none
        // touches the multi handle after this function returns.
        if (cancel) waker.emplace(cancel->stop_token(), Waker{multi_.get()});
        const auto timeout = owner_->config.read_timeout;
        // Starts afresh on each call, so the time a reader spends between two chunks does not
        // count as silence.
        auto last_progress = std::chrono::steady_clock::now();
        std::uint64_t seen = progress_;
        while (true) {
            if (cancel && cancel->is_cancelled()) return fail(err::Cancelled{});
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi_.get(), &running);
            if (mc != CURLM_OK) {
                finished_ = true;
                // A multi error carries no transfer code, so a general one marks the failure and
                // `multi_error_` keeps the actual text.
                result_ = CURLE_FAILED_INIT;
                multi_error_ = curl_multi_strerror(mc);
            }
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get()) {
                    finished_ = true;
                    result_ = msg->data.result;
                }
            }
            // Checked before the timeout, so data that arrived in this very turn is not lost to
            // it.
            if (ready() || finished_) return {};
            auto now = std::chrono::steady_clock::now();
            // Any header line or accepted body piece restarts the clock; a slow but steady
            // transfer never times out here.
            if (progress_ != seen) {
                seen = progress_;
                last_progress = now;
            }
            auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_progress);
            if (idle >= timeout) {
                return fail(reading_body ? read_error("operation timed out", HttpFailure::TimedOut)
                                         : send_error("operation timed out", HttpFailure::TimedOut));
            }
            // With a 30000 ms timeout and 29400 ms of silence the wait is 600 ms and the poll gets
            // 601. The one-second cap has the loop look again regularly and keeps the value within
            // int.
            auto wait = std::min<std::chrono::milliseconds>(timeout - idle, std::chrono::milliseconds(1000));
            curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()) + 1, nullptr);
        }
    }

    std::string result_text() const {
        // The most specific text comes first. CURLE_OK gets words of its own because curl's text
        // for it would read "No error" although the head never came.
        if (!multi_error_.empty()) return multi_error_;
        if (error_text_[0] != '\0') return error_text_;
        if (result_ == CURLE_OK) return "connection closed before the reply's head";
        return curl_easy_strerror(result_);
    }

    // The transfer's code goes along only when the library reported the failure.
    AppError send_error(std::string_view detail, HttpFailure kind) const {
        return err::Http{fmt::format("{}{}): {}", kSendFailure, url_, detail), kind, library_code()};
    }
    AppError read_error(std::string_view detail, HttpFailure kind) const {
        return err::Http{fmt::format("{}{}", kBodyFailure, detail), kind, library_code()};
    }
    // Zero until the transfer has ended, as for the timeouts that pump detects itself.
    int library_code() const { return finished_ ? static_cast<int>(result_) : 0; }

    std::shared_ptr<HttpClient::Shared> owner_;
    CurlMulti multi_;
    CurlEasy easy_;
    CurlSlist header_list_;
    char error_text_[CURL_ERROR_SIZE] = {};
    std::string multi_error_;
    std::string url_;

    // Counts callbacks rather than bytes; pump only asks whether it has changed.
    std::uint64_t progress_ = 0;
    bool head_done_ = false;
    bool finished_ = false;
    bool paused_ = false;
    CURLcode result_ = CURLE_OK;
    std::uint16_t status_ = 0;
    std::vector<HttpHeader> received_;
    // Received but not yet handed out. on_body appends and next_chunk takes everything at once.
    std::string body_;
};

void HttpRequest::set_header(std::string_view name, std::string value) {
    // Removes all headers of that name in any case, so exactly one remains, at the end of the
    // list.
    remove_header(name);
    headers.push_back({std::string(name), std::move(value)});
}

void HttpRequest::remove_header(std::string_view name) {
    std::erase_if(headers, [&](const HttpHeader& h) { return ascii_iequals(h.name, name); });
}

const std::string* HttpRequest::header(std::string_view name) const {
    // The first match wins. The pointer is valid only until the headers are changed.
    for (const auto& h : headers)
        if (ascii_iequals(h.name, name)) return &h.value;
    return nullptr;
}

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// Defaulted here, where Transfer is a complete type, as destroying the unique_ptr requires. A
// moved-from response has no transfer, so its accessors must not be called.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::uint16_t HttpResponse::status() const { return transfer_->status(); }
const std::vector<HttpHeader>& HttpResponse::headers() const { return transfer_->headers(); }
const std::string& HttpResponse::url() const { return transfer_->url(); }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers())
        if (h.name == ascii_lower(name)) return h.value;
    return std::nullopt;
}

// Keeps repeated headers apart and in order of arrival, whereas header() gives the first one only.
std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& h : headers())
        if (h.name == ascii_lower(name)) out.push_back(h.value);
    return out;
}

Result<std::optional<std::string>> HttpResponse::read_chunk(const CancelToken* cancel) {
    return transfer_->next_chunk(cancel);
}

Result<std::string> HttpResponse::read_all(std::size_t limit, const CancelToken* cancel) {
    std::string body;
    while (true) {
        auto chunk = read_chunk(cancel);
        if (!chunk) return fail(chunk.error());
        if (!*chunk) return body;
        // Subtracting cannot wrap, since `body` never exceeds `limit`, while a sum could overflow.
        // With limit 10 and 8 bytes read, a chunk of 3 fails because only 2 fit.
        if ((*chunk)->size() > limit - body.size())
            return fail(err::Http{fmt::format("{}longer than {} bytes", kBodyFailure, limit), HttpFailure::Body});
        body += **chunk;
    }
}

HttpClient::HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::build(HttpClientConfig config) {
    CURLcode init = CURLE_OK;
    std::call_once(curl_ready, [&] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK) return fail(err::Http{fmt::format("cannot set up the HTTP library: {}", curl_easy_strerror(init))});
    auto shared = std::make_shared<Shared>(std::move(config));
    const TransportOverrides& overrides = shared->config.transport;
    shared->shares_trust = tls_backend_is_openssl();
    if (overrides.extra_ca_file) {
        // Only OpenSSL's context can be given extra authorities while keeping the system's.
        if (!shared->shares_trust)
            return fail(err::Http{"cannot use the CA file: this libcurl does not use OpenSSL"});
        auto certs = read_authorities(*overrides.extra_ca_file);
        if (!certs) return fail(certs.error());
        // Only stored here: the trust store is built from these at the first TLS connection.
        shared->extra_ca = std::move(*certs);
    }
    for (const auto& entry : overrides.connect_to) {
        if (auto checked = check_connect_to(entry); !checked) return fail(err::Http{checked.error()});
        curl_slist* next = curl_slist_append(shared->connect_to.get(), entry.c_str());
        if (!next) return fail(err::Http{"cannot set up the HTTP library: out of memory"});
        // On success the list grew in place; the new head owns it all.
        (void)shared->connect_to.release();
        shared->connect_to.reset(next);
    }
    // Build one transfer slot now, so a library that cannot work fails at start, not at the first request.
    CurlMulti probe(curl_multi_init());
    if (!probe) return fail(err::Http{"cannot set up the HTTP library"});
    // The tested handle is not wasted; it goes into the pool for the first request.
    shared->give(std::move(probe));
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(shared)));
}

const HttpClientConfig& HttpClient::config() const { return shared_->config; }

Result<HttpResponse> HttpClient::send(HttpRequest request, const CancelToken* cancel) const {
    // Starts with the original URL and gains one entry per hop, giving plan_redirect the whole
    // chain to judge.
    std::vector<std::string> visited{request.url};
    while (true) {
        // The previous hop's response was destroyed at the end of the last turn, so its multi
        // handle is already back in the pool and this hop may reuse a connection.
        auto transfer = std::make_unique<Transfer>(shared_);
        ORVEX_TRY(transfer->start(request));
        ORVEX_TRY(transfer->wait_for_head(cancel));
        // Takes over the transfer, so whichever way the loop is left, a reply that is not returned
        // gives its handles back.
        HttpResponse response(std::move(transfer));
        auto step = plan_redirect(request, response.status(), response.header("location"), visited,
                                  shared_->config.redirects, shared_->config.redirect_target_allowed);
        if (std::holds_alternative<KeepResponse>(step)) return response;
        if (auto* refused = std::get_if<RefuseRedirect>(&step)) {
            return fail(err::Http{fmt::format("{}{}): {}", kRedirectFailure, refused->url, refused->reason),
                                  HttpFailure::Redirect});
        }
        // The redirect reply's body is never read: dropping the response ends its transfer.
        request = std::move(std::get<FollowRedirect>(step).next);
        visited.push_back(request.url);
    }
}

}  // namespace orvex
