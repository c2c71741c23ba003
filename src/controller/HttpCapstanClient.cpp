#include "controller/HttpCapstanClient.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/Errors.hpp"
#include "common/StopToken.hpp"

namespace halyard::controller {

namespace {

using SteadyClock = std::chrono::steady_clock;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// What the transfer callbacks share with the call.
struct Transfer {
    CURL* handle = nullptr;
    std::chrono::milliseconds readTimeout{};
    // False for a call that does not read a success answer's body: the transfer then ends with
    // the success answer's headers.
    bool readsBody = true;
    std::string body;
    bool retryAfter = false;
    // The final answer's status line and headers have all arrived.
    bool headersComplete = false;
    bool endedAfterHeaders = false;
    std::optional<SteadyClock::time_point> connectedAt;
    bool readTimedOut = false;
    bool bodyTooLarge = false;
    bool interrupted = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body.size() + bytes > HttpCapstanClient::kMaxAnswerBodyBytes) {
        // Returning less than was handed over makes libcurl end the transfer.
        transfer->bodyTooLarge = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (transfer->headersComplete) {
        // Trailers of a chunked body: they are no part of the answer's head.
        return size * count;
    }
    if (line.starts_with("HTTP/")) {
        // A new status line (after an interim 1xx answer): only the final answer's headers count.
        transfer->retryAfter = false;
    } else if (startsWithIgnoringCase(line, "retry-after:")) {
        transfer->retryAfter = true;
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            transfer->headersComplete = true;
            if (!transfer->readsBody && status <= 299) {
                // Returning less than was handed over makes libcurl end the transfer.
                transfer->endedAfterHeaders = true;
                return 0;
            }
        }
    }
    return size * count;
}

// Called on every round of the transfer loop and whenever data moves: holds the read time-out
// (libcurl has no such time-out of its own) and lets an orderly stop abort. The time-out bounds
// the whole wait for the answer once the connection stands, not only a silence: a peer that
// sends a byte now and then would otherwise hold the cycle for ever.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (common::StopToken::process().stopRequested()) {
        transfer->interrupted = true;
        return 1;
    }
    auto now = SteadyClock::now();
    curl_off_t connectTime = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_CONNECT_TIME_T, &connectTime);
    // Until the connection stands, the connect time-out governs.
    if (connectTime == 0) {
        return 0;
    }
    if (!transfer->connectedAt) {
        transfer->connectedAt = now;
    }
    if (now - *transfer->connectedAt >= transfer->readTimeout) {
        transfer->readTimedOut = true;
        return 1;
    }
    return 0;
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// How often, at the latest, the transfer loop looks at the read time-out.
constexpr int kTickMs = 50;

// Drives the transfer in our own poll loop. libcurl alone wakes up only about once a second
// while no data moves, which would blur the read time-out and delay an orderly stop; here the
// stop token's descriptor is polled beside the socket, and the progress callback (called on
// every round) checks the time-out at least every tick.
CURLcode perform(CURL* easy, Transfer& transfer) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
        throw common::IllegalStateError("Could not prepare the controller request: curl_multi_init failed");
    }
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), easy};

    auto& stop = common::StopToken::process();
    for (;;) {
        int running = 0;
        if (CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
            throw common::IoError(std::string("Controller transfer failed: ") + curl_multi_strerror(code));
        }
        if (running == 0) {
            break;
        }
        curl_waitfd stopFd{stop.pollFd(), CURL_WAIT_POLLIN, 0};
        unsigned int extra = stopFd.fd >= 0 ? 1 : 0;
        if (CURLMcode code = curl_multi_poll(multi.get(), extra ? &stopFd : nullptr, extra, kTickMs, nullptr);
            code != CURLM_OK) {
            throw common::IoError(std::string("Controller transfer failed: ") + curl_multi_strerror(code));
        }
        if (stop.stopRequested()) {
            transfer.interrupted = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            return message->data.result;
        }
    }
    return CURLE_GOT_NOTHING;
}

std::string describe(const HttpRequest& request) {
    return request.method + " request for \"" + request.url + "\"";
}

// The failure of a request that could not be sent or answered, by kind.
std::exception_ptr transportFailure(CURLcode code, const Transfer& transfer, const char* detail,
                                    std::chrono::milliseconds readTimeout) {
    std::string text = detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return std::make_exception_ptr(common::ConnectError(text));
        case CURLE_OPERATION_TIMEDOUT:
            return std::make_exception_ptr(common::TimeoutError(text));
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return std::make_exception_ptr(common::UnknownHostError(text));
        case CURLE_ABORTED_BY_CALLBACK:
            if (transfer.readTimedOut) {
                return std::make_exception_ptr(
                    common::TimeoutError("Read timed out after " + std::to_string(readTimeout.count()) + " ms"));
            }
            [[fallthrough]];
        default:
            return std::make_exception_ptr(common::IoError(text));
    }
}

template <typename T>
void setOption(CURL* handle, CURLoption option, T value) {
    if (CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK) {
        throw common::IllegalStateError(std::string("Could not prepare the controller request: ") +
                                        curl_easy_strerror(code));
    }
}

// Whether the transfer got as far as a peer's address (a refused or failed connect aside).
bool connectionWasMade(CURL* curl) {
    char* address = nullptr;
    return curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &address) == CURLE_OK && address != nullptr &&
           address[0] != '\0';
}

std::string joinBaseUrl(std::string base) {
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + "/control/bgp";
}

}  // namespace

HttpCapstanClient::HttpCapstanClient(const config::CollectorConfigurationProperties& properties,
                                     BasicAuthRequestInterceptor& interceptor, CheckInRetryPolicy& retryPolicy)
    : HttpCapstanClient(properties, interceptor, retryPolicy, kConnectTimeout, kReadTimeout) {}

HttpCapstanClient::HttpCapstanClient(const config::CollectorConfigurationProperties& properties,
                                     BasicAuthRequestInterceptor& interceptor, CheckInRetryPolicy& retryPolicy,
                                     std::chrono::milliseconds connectTimeout, std::chrono::milliseconds readTimeout)
    : baseUrl_(joinBaseUrl(properties.proxy.baseUrl)),
      interceptor_(interceptor),
      retryPolicy_(retryPolicy),
      connectTimeout_(connectTimeout),
      readTimeout_(readTimeout) {
    initialiseCurlOnce();
}

std::optional<CheckInResponse> HttpCapstanClient::checkIn(const CheckInRequest& request) {
    const std::string body = request.toJson();
    return retryPolicy_.execute([&]() -> std::optional<CheckInResponse> {
        HttpRequest http{"POST",
                         baseUrl_ + "/check-in",
                         {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                         body};
        Answer answer = exchange(std::move(http), true);
        if (answer.body.empty()) {
            return std::nullopt;
        }
        try {
            return CheckInResponse::fromJson(answer.body);
        } catch (const std::exception& error) {
            throw common::HttpClientError(
                static_cast<int>(answer.status), "",
                "Could not read the check-in answer (HTTP " + std::to_string(answer.status) + "): " + error.what(),
                std::current_exception());
        }
    });
}

void HttpCapstanClient::bootstrapMonitor(std::int64_t monitorId) {
    retryPolicy_.execute([&] {
        exchange(
            HttpRequest{"POST", baseUrl_ + "/monitors/" + std::to_string(monitorId) + "/bootstrap", {}, std::nullopt},
            false);
    });
}

HttpCapstanClient::Answer HttpCapstanClient::exchange(HttpRequest request, bool readsBody) const {
    // Throws before anything is sent when the credentials cannot be had.
    interceptor_.apply(request);

    CurlHandle handle(curl_easy_init());
    if (!handle) {
        throw common::IllegalStateError("Could not prepare the controller request: curl_easy_init failed");
    }
    CURL* curl = handle.get();
    Transfer transfer;
    transfer.handle = curl;
    transfer.readTimeout = readTimeout_;
    transfer.readsBody = readsBody;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_slist* rawHeaders = nullptr;
    auto append = [&rawHeaders](const std::string& line) {
        curl_slist* extended = curl_slist_append(rawHeaders, line.c_str());
        if (!extended) {
            curl_slist_free_all(rawHeaders);
            throw common::IllegalStateError("Could not prepare the controller request: out of memory");
        }
        rawHeaders = extended;
    };
    for (const auto& [name, value] : request.headers) {
        append(name + ": " + value);
    }
    // No "Expect: 100-continue" round trip for larger bodies, and no form content type for the
    // bodiless call.
    append("Expect:");
    if (!request.hasHeader("Content-Type")) {
        append("Content-Type:");
    }
    HeaderList headers(rawHeaders);

    setOption(curl, CURLOPT_URL, request.url.c_str());
    setOption(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The controller is reached through the host's own proxy, never through one named by the
    // environment; redirects are never followed.
    setOption(curl, CURLOPT_PROXY, "");
    setOption(curl, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(curl, CURLOPT_NOSIGNAL, 1L);
    setOption(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout_.count()));
    // Both controller operations are POSTs.
    setOption(curl, CURLOPT_POST, 1L);
    const std::string& body = request.body ? *request.body : std::string();
    setOption(curl, CURLOPT_POSTFIELDS, body.c_str());
    setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    setOption(curl, CURLOPT_HTTPHEADER, headers.get());
    setOption(curl, CURLOPT_ERRORBUFFER, errorText);
    setOption(curl, CURLOPT_WRITEFUNCTION, onBody);
    setOption(curl, CURLOPT_WRITEDATA, &transfer);
    setOption(curl, CURLOPT_HEADERFUNCTION, onHeader);
    setOption(curl, CURLOPT_HEADERDATA, &transfer);
    setOption(curl, CURLOPT_NOPROGRESS, 0L);
    setOption(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    setOption(curl, CURLOPT_XFERINFODATA, &transfer);

    CURLcode code = perform(curl, transfer);
    if (transfer.interrupted) {
        throw common::InterruptedError("Controller call " + describe(request) + " interrupted by an orderly stop");
    }
    if (transfer.bodyTooLarge || transfer.endedAfterHeaders) {
        // The status and headers have arrived; the answer counts as one without its body.
        transfer.body.clear();
        code = CURLE_OK;
    }
    // libcurl gives "unsupported protocol" also for an answer that is no HTTP at all (it reads
    // it as HTTP/0.9): only before any connection does it mean the URL.
    if (code == CURLE_URL_MALFORMAT || (code == CURLE_UNSUPPORTED_PROTOCOL && !connectionWasMade(curl))) {
        throw common::InvalidArgumentError("Invalid controller URL \"" + request.url +
                                           "\": " + curl_easy_strerror(code));
    }
    // libcurl ends a transfer without an error when the connection closes after the status line
    // or within the headers, as if that were an answer without a body; but an answer whose headers
    // did not end was never received.
    if (code == CURLE_OK && !transfer.headersComplete) {
        auto cause =
            std::make_exception_ptr(common::IoError("Connection closed before the end of the answer's headers"));
        throw common::RetryableHttpError("I/O error on " + describe(request) + ": " + common::summarizeThrowable(cause),
                                         cause);
    }
    // A failure once the answer's status and headers are in (the connection closed or reset
    // before the body's end, the read time-out) leaves an answer with that status whose body
    // could not be read; before that, the request was not answered.
    std::exception_ptr bodyFailure;
    if (code != CURLE_OK) {
        auto cause = transportFailure(code, transfer, errorText, readTimeout_);
        if (!transfer.headersComplete) {
            throw common::RetryableHttpError(
                "I/O error on " + describe(request) + ": " + common::summarizeThrowable(cause), cause);
        }
        bodyFailure = cause;
        transfer.body.clear();
    }

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        std::string message = "HTTP " + std::to_string(status) + " answer to " + describe(request);
        if (transfer.bodyTooLarge) {
            message += " (body larger than " + std::to_string(kMaxAnswerBodyBytes) + " bytes, not kept)";
        } else if (bodyFailure) {
            message += " (body cut short, not kept)";
        }
        if (transfer.retryAfter) {
            auto cause = std::make_exception_ptr(
                common::HttpClientError(static_cast<int>(status), std::move(transfer.body), message, bodyFailure));
            throw common::RetryableHttpError(message + " with Retry-After", cause);
        }
        throw common::HttpClientError(static_cast<int>(status), std::move(transfer.body), message, bodyFailure);
    }
    if (bodyFailure && readsBody) {
        // Like a body that cannot be read as the document: the status, and no body.
        throw common::HttpClientError(
            static_cast<int>(status), "",
            "HTTP " + std::to_string(status) + " answer to " + describe(request) + " has a body that was cut short",
            bodyFailure);
    }
    if (transfer.bodyTooLarge && readsBody) {
        // Like a body that cannot be read as the document: the status, and no body.
        throw common::HttpClientError(static_cast<int>(status), "",
                                      "HTTP " + std::to_string(status) + " answer to " + describe(request) +
                                          " has a body larger than " + std::to_string(kMaxAnswerBodyBytes) + " bytes");
    }
    return Answer{status, std::move(transfer.body)};
}

}  // namespace halyard::controller
