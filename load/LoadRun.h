#pragma once

#include "core/NameValueList.h"
#include "core/uTransformator.h"
#include "load/ArrivalSchedule.h"
#include "load/LatencyHistogram.h"
#include "services/CallCancel.h"
#include "services/THTTPReqResp.h"
#include "signature/uDigitalSignature.h"
#include "transaction/TransactionSend.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zkt::load {

enum class Road { Direct, Indirect };

// Why a request failed; each failed request counts once, in one class.
enum class ErrorClass { Connection, HttpStatus, SoapFault, MessageCodes, Other };
inline constexpr std::size_t ErrorClassCount = 5;

// "connection", "http_status", "soap_fault", "message_codes", "other".
std::string_view ErrorClassName(ErrorClass errorClass);
// What a person reads: "connection", "HTTP status", "SOAP fault", "message
// codes", "other".
std::string_view ErrorClassLabel(ErrorClass errorClass);

// Why a failed request failed, within its class: the codes other than
// success, the HTTP status, the fault string, the connection error in curl's
// words, the message of any other failure.
std::string ErrorReason(ErrorClass errorClass, const SendOutcome &outcome);

// nullopt for a success: an answer with message codes, each of them a success
// code (SIKER, or SIKERES… as the demo answers say; the merchant road's
// comma-separated codes one by one).
std::optional<ErrorClass> ClassifyOutcome(const SendOutcome &outcome);

// What the run has done so far, for a progress line.
struct LoadProgress {
    bool warmingUp = false;
    double seconds = 0; // of the counted part
    std::uint64_t requests = 0;
    std::uint64_t errors = 0;
};

struct LoadSettings {
    TTransactionKind kind = tkTransactionIdGeneration;
    Road road = Road::Direct;
    NameValueList inputs; // the kind's input rows
    std::string url;      // the road's server
    int clients = 4;      // each with its own connection
    ScheduleBounds bounds;
    // Payments only: every request first gets a new transaction id from an
    // id-generation call by the same road, which the figures leave out.
    bool freshId = false;
    bool sign = true;
    std::string certificate; // empty: the first listed one
    PasswordCallback password;
    // Told once, before anything is sent, why the start documents go unsigned
    // although signing is on.
    std::function<void(const std::string &)> unsignedReason;
    std::string logPath; // the direct road's transaction log; empty: none
    std::function<void(const LoadProgress &)> progress;
    std::chrono::milliseconds progressInterval{1000};
    // Time-outs, trust and the cancel flag of every call. Once the flag is set
    // (from a signal handler, say) the run stops: the requests under way are
    // aborted and left out of the figures.
    TransportSettings transport;
};

inline constexpr std::size_t MaxReasonsPerClass = 20;
inline constexpr std::string_view OtherReasons = "(other reasons)";

struct LoadResult {
    std::uint64_t requests = 0; // counted: after the warm-up
    std::uint64_t successes = 0;
    std::array<std::uint64_t, ErrorClassCount> errors{};
    // Each class's failures by reason (ErrorReason), with counts. A class
    // keeps MaxReasonsPerClass reasons; the failures of any further ones
    // count under OtherReasons.
    std::array<std::map<std::string, std::uint64_t>, ErrorClassCount> errorReasons{};
    // The first connection error of the run, as curl said it.
    std::string firstConnectionError;
    // Whether a fixed or ramped arrival rate was held: the requests started
    // at no less than 95 % of the rate asked, and the run went no more than a
    // second past its duration. nullopt without a rate.
    std::optional<bool> rateHeld;
    // From the end of the warm-up to the end of the last counted request.
    double seconds = 0;
    // When the counted part started, in seconds since the epoch.
    double startedAt = 0;
    // Microseconds from each request's intended start to its answer; requests
    // that got no answer (connection errors) have none.
    LatencyHistogram latency;
    bool interrupted = false;
    // Direct-road log entries that could not be written, and why the first one.
    std::uint64_t lostLogEntries = 0;
    std::string logFailure;

    double Throughput() const { return seconds > 0 ? static_cast<double>(requests) / seconds : 0; }
    std::uint64_t Errors(ErrorClass errorClass) const
    {
        return errors[static_cast<std::size_t>(errorClass)];
    }
    std::uint64_t ErrorTotal() const;
    // Adds a failure of the class for the reason.
    void CountReason(ErrorClass errorClass, const std::string &reason, std::uint64_t count = 1);
};

// Sends the kind again and again from settings.clients clients at once, by
// the engine of zkt send, until the bounds are reached or the run is
// cancelled. A time-out counts as a connection error. A mistake in the inputs,
// the signature or the address throws zkt::Error before anything is sent; what
// a client throws later ends the run and is thrown here. The clients share a
// thread for each core, each client a fiber on it with its own transport.
LoadResult RunLoad(const LoadSettings &settings);

} // namespace zkt::load
