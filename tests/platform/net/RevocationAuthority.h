// A local certificate authority for the revocation tests: its CRL served over local HTTP,
// its OCSP answers from an `openssl ocsp` responder, and the leaves it signed.
#pragma once
#include <gtest/gtest.h>

#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/base/Date.h"
#include "platform/base/FreedBy.h"
#include "platform/security/RevocationFetcher.h"
#include "platform/security/SecRevocation.h"
#include "platform/security/SecTrust.h"
#include "tests/platform/net/NetTestSupport.h"

namespace revocationtest {

using namespace platform;
using namespace nettest;
using namespace std::chrono_literals;
using testing_support::LocalHTTPServer;

inline constexpr std::uint64_t kOCSP = kSecRevocationOCSPMethod, kCRL = kSecRevocationCRLMethod,
                               kAny = kSecRevocationUseAnyAvailableMethod, kPreferCRL = kSecRevocationPreferCRL,
                               kRequirePositive = kSecRevocationRequirePositiveResponse,
                               kNoNetwork = kSecRevocationNetworkAccessDisabled;

// The serial number of the (first) certificate an OCSP request asks about; -1 for no OCSP request.
inline long serialAskedIn(const std::string& body) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    FreedBy<OCSP_REQUEST, OCSP_REQUEST_free> request(d2i_OCSP_REQUEST(nullptr, &bytes, static_cast<long>(body.size())));
    ASN1_INTEGER* serial = nullptr;
    if (!request || OCSP_request_onereq_count(request.get()) < 1 ||
        !OCSP_id_get0_info(nullptr, nullptr, nullptr, &serial,
                           OCSP_onereq_get0_id(OCSP_request_onereq_get0(request.get(), 0))))
        return -1;
    return ASN1_INTEGER_get(serial);
}

// The DER of an OCSP answer with no signed part, only the error status `status`
// (an OCSP_RESPONSE_STATUS_* value).
inline std::string unsignedOCSPAnswer(int status) {
    FreedBy<OCSP_RESPONSE, OCSP_RESPONSE_free> response(OCSP_response_create(status, nullptr));
    unsigned char* der = nullptr;
    const int length = response ? i2d_OCSP_RESPONSE(response.get(), &der) : -1;
    if (length <= 0) return {};
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

inline long serialOf(const std::string& der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    FreedBy<X509, X509_free> certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
    return certificate ? ASN1_INTEGER_get(X509_get_serialNumber(certificate.get())) : -1;
}

// An authority with a CRL server and an OCSP responder, and the leaves it signed, each
// naming both: "good" (recorded as issued), "revoked", "unrecorded" (unknown to the
// responder, absent from the CRL); "unreachable", whose sources are ports where nothing
// listens; "held" and "oversized", whose CRLs never come or come too large; "crl-after-404" and
// "held-after-404", whose CRL points answer their first request 404 at once, and then serve the
// CRL or never answer; "slow-404s", whose three CRL points answer 404 only after 0.9 s, 2.9 s
// and 3.5 s (past the soonest the fetch may give up); "slow-junk", whose CRL point answers
// 200 with no CRL after 0.9 s; "dead-crl", whose CRL point answers 404 after 0.7 s; "stale", revoked,
// whose OCSP source serves a good answer made before the revocation and too long ago; on
// demand "<kind>-crl" and "<kind>-crl-listed", whose CRL source serves one of the CRLs made
// by hand (`madeCRLs`), listing the latter alone; "old-crl" is revoked since; leaves whose
// sources disagree, each revoked by one of them alone (`makeLeavesHeardTwice`); and leaves an
// older CRL puts on hold that a newer one may lift (`makeLeavesOnHold`); on demand, leaves
// whose OCSP source answers by the certificate asked about (`makeLeavesSharingAResponder`).
// Each set has an authority name of its own, and the paths of the sources that fail name it
// too, so no answer kept, and no failure remembered, from another test's authority can apply.
struct Authority {
    testing_support::TestCertificates certificates;
    std::string name;
    std::unique_ptr<LocalHTTPServer> crlServer;
    std::unique_ptr<testing_support::OpenSSLServer> responder;

    enum class Leaves { usual, withCRLsMadeByHand, sharingAResponder };

    explicit Authority(Leaves leaves = Leaves::usual) {
        static std::atomic<int> made{0};
        name = "authority" + std::to_string(++made);
        crlServer = std::make_unique<LocalHTTPServer>([this](LocalHTTPServer::Received received) {
            if (isFirstAskOfAFlakySource(received.path)) return LocalHTTPServer::Reply(404);
            if (auto told = answersByCertificate.find({received.path, serialAskedIn(received.body)});
                told != answersByCertificate.end())
                return slowly(told->second);
            if (auto told = answersToAll.find(received.path); told != answersToAll.end()) return slowly(told->second);
            if (auto slow = slowFailures.find(received.path); slow != slowFailures.end()) {
                const auto wait = slow->second;  // a slow source, not a wait for an event
                std::this_thread::sleep_for(wait);
                if (received.path.starts_with(failingPath("slow-junk")))  // DER, a SEQUENCE of an INTEGER
                    return LocalHTTPServer::Reply(200, std::string("\x30\x03\x02\x01\x01", 5),
                                                  {{"Content-Type", "application/pkix-crl"}});
                return LocalHTTPServer::Reply(404);
            }
            if (received.path == failingPath("crl-after-404")) received.path = "/" + name + ".crl";
            if (received.path == failingPath("held-after-404")) received.path = failingPath("held");
            if (auto served = servedAnswers.find(received.path); served != servedAnswers.end())
                return LocalHTTPServer::Reply(200, served->second.toString(),
                                              {{"Content-Type", "application/ocsp-response"}});
            if (auto made = madeCRLs.find(received.path); made != madeCRLs.end())
                return LocalHTTPServer::Reply(200, made->second, {{"Content-Type", "application/pkix-crl"}});
            if (received.path == failingPath("oversized"))
                return LocalHTTPServer::Reply(200, std::string((1 << 20) + 1, 'x'));
            if (received.path == failingPath("held")) {
                LocalHTTPServer::Reply held;
                held.holdUntilStop = true;
                return held;
            }
            if (received.path != "/" + name + ".crl") return LocalHTTPServer::Reply(404);
            return LocalHTTPServer::Reply(200, crl, {{"Content-Type", "application/pkix-crl"}});
        });
        int ocspPort = testing_support::freePort();
        std::string crlURL = crlServer->url("/" + name + ".crl");
        std::string ocspURL = "http://127.0.0.1:" + std::to_string(ocspPort);
        std::string nowhere = "http://127.0.0.1:" + std::to_string(testing_support::freePort());
        certificates.authority(name);
        for (const char* leaf : {"good", "revoked", "unrecorded"})
            certificates.leafWithRevocationSources(leaf, name, "IP:127.0.0.1", crlURL, ocspURL);
        certificates.leafWithRevocationSources("unreachable", name, "IP:127.0.0.1", nowhere + failingPath("crl"),
                                               nowhere + failingPath("ocsp"));
        certificates.leafWithRevocationSources("stale", name, "IP:127.0.0.1", crlURL, crlServer->url("/stale.ocsp"));
        for (const char* leaf : {"held", "oversized", "crl-after-404", "held-after-404"})
            certificates.leafWithRevocationSources(leaf, name, "IP:127.0.0.1", crlServer->url(failingPath(leaf)), "");
        makeSlowFailures();
        certificates.record("good", name);
        certificates.revoke("revoked", name);
        certificates.revoke("stale", name);
        crl = certificates.crl(name);
        makeGoodAnswersForStale();
        if (leaves == Leaves::withCRLsMadeByHand) {
            makeCRLsByHand(ocspURL);
            makeLeavesHeardTwice(ocspURL);
            makeLeavesOnHold();
        }
        if (leaves == Leaves::sharingAResponder) makeLeavesSharingAResponder();
        responder = certificates.ocspResponder(name, ocspPort);
    }

    SecCertificateRef load(const std::string& certificate) const {
        return SecCertificateCreateWithData(Data::fromString(certificates.der(certificate)));
    }

    // The status of evaluating `leaf` under the SSL policy and a revocation policy with
    // `flags`, this authority the only anchor.
    OSStatus evaluate(const std::string& leaf, std::uint64_t flags, std::optional<Data> stapled = std::nullopt) const {
        std::vector<SecCertificateRef> presented{load(leaf)};
        if (auto intermediate = intermediateOf.find(leaf); intermediate != intermediateOf.end())
            presented.push_back(load(intermediate->second));
        SecTrustRef trust;
        EXPECT_EQ(SecTrustCreateWithCertificates(
                      presented, {SecPolicyCreateSSL(true, "127.0.0.1"), SecPolicyCreateRevocation(flags)}, &trust),
                  errSecSuccess);
        SecTrustSetAnchorCertificates(trust, {load(name)});
        SecTrustSetOCSPResponse(trust, std::move(stapled));
        ErrorPtr error;
        bool trusted = SecTrustEvaluateWithError(trust, &error);
        EXPECT_EQ(trusted, error == nullptr);
        return error ? static_cast<OSStatus>(error->code()) : errSecSuccess;
    }

    std::string crl;  // DER, as served
    // Good answers for "stale" by when they were made: "stale" (too long ago, with no next
    // update), "recent" (just recent enough, with none), "expired" (past its next update),
    // "early" (made an hour from now). With the leaves heard twice, "good-before-revocation",
    // a current good answer for "ocsp-revoked-crl-good", and "good-then-revoked", a current
    // answer for "unrecorded" that tells two statuses of it, good and then revoked.
    std::map<std::string, Data> answers;
    std::map<std::string, Data> servedAnswers;  // the OCSP answers the CRL server serves, by path
    // The CRLs made by hand, by the path each is served at, of a kind by when it was made:
    // "old" (too long ago, with no next update), "recent" (just recent enough, with none),
    // "expired" (past its next update), "early" (made an hour from now).
    static constexpr const char* kMadeCRLKinds[] = {"old", "recent", "expired", "early"};
    std::map<std::string, std::string> madeCRLs;
    std::string madeCRLPath(const std::string& kind) const { return "/" + name + "-" + kind + ".crl"; }
    // The path of a source that fails ("held", "oversized", "crl" and "ocsp" of "unreachable").
    std::string failingPath(const std::string& source) const { return "/" + name + "/" + source; }
    // How many requests the sources of a leaf whose sources fail have had.
    int requestsFor(const std::string& leaf) const {
        const std::string path = failingPath(leaf);
        auto received = crlServer->received();
        return static_cast<int>(std::count_if(received.begin(), received.end(), [&](const auto& request) {
            return request.path == path || request.path.rfind(path + "/", 0) == 0;
        }));
    }
    // Whether `path` is that of a source that answers 404 at first, asked for the first time.
    bool isFirstAskOfAFlakySource(const std::string& path) {
        if (path != failingPath("crl-after-404") && path != failingPath("held-after-404")) return false;
        std::lock_guard lock(flakySourcesMutex_);
        return flakySourcesAsked_.insert(path).second;
    }

    // Asks the source "many-certificates" about `count` certificates, as that many evaluations
    // would, in waves of a few dozen at once, and holds each answer as telling nothing of the
    // certificate asked about. Answers past the bound on such answers must arrive (all of them,
    // asked about no more than that), else the bound is left untested; on a busy machine a few
    // of a larger count may miss the fetch timeout (one that did not arrive is held against
    // nothing).
    void askAboutManyCertificates(int count) const {
        constexpr int kAtOnce = 50;
        const std::string url = crlServer->url(failingPath("many-certificates"));
        std::atomic<int> answered{0};
        for (int first = 0; first < count; first += kAtOnce) {
            std::vector<std::jthread> evaluations;
            for (int certificate = first; certificate < std::min(count, first + kAtOnce); ++certificate)
                evaluations.emplace_back([&url, &answered, certificate] {
                    FreedBy<OCSP_REQUEST, OCSP_REQUEST_free> request(OCSP_REQUEST_new());
                    const std::string key = "OCSP " + url + " certificate " + std::to_string(certificate);
                    revocation::Fetcher fetcher(true);
                    if (!fetcher.askResponder(url, key, request.get())) return;
                    fetcher.answerTellsNothing(key);
                    ++answered;
                });
        }
        const auto enough = std::min(static_cast<std::size_t>(count), revocation::kRememberedAnswersTellingNothing + 1);
        EXPECT_GE(static_cast<std::size_t>(answered.load()), enough)
            << "answers that arrived from " << url << ", of " << count;
    }

    // The intermediate a server presents with a leaf that has one.
    std::map<std::string, std::string> intermediateOf;

private:
    std::mutex flakySourcesMutex_;
    std::set<std::string> flakySourcesAsked_;
    // The paths that answer 404 after a wait, with the wait; read only once made.
    std::map<std::string, std::chrono::milliseconds> slowFailures;
    // What the OCSP sources of `makeLeavesSharingAResponder` answer, by path and serial number
    // of the certificate asked about, or by path alone whatever is asked, and after how long;
    // read only once made.
    struct TimedAnswer {
        std::string answer;
        std::chrono::milliseconds wait;
    };
    std::map<std::pair<std::string, long>, TimedAnswer> answersByCertificate;
    std::map<std::string, TimedAnswer> answersToAll;

    static LocalHTTPServer::Reply slowly(const TimedAnswer& told) {
        std::this_thread::sleep_for(told.wait);  // a slow responder, not a wait for an event
        return LocalHTTPServer::Reply(200, told.answer, {{"Content-Type", "application/ocsp-response"}});
    }

    void makeSlowFailures() {
        const std::pair<const char*, std::vector<int>> leaves[] = {
            {"slow-404s", {900, 2900, 3500}}, {"slow-junk", {900}}, {"dead-crl", {700}}};
        for (const auto& [leaf, waits] : leaves) {
            std::vector<std::string> urls;
            for (int wait : waits) {
                const std::string path = failingPath(leaf) + "/" + std::to_string(wait);
                slowFailures.emplace(path, std::chrono::milliseconds(wait));
                urls.push_back(crlServer->url(path));
            }
            certificates.leafWithRevocationSources(leaf, name, "IP:127.0.0.1", urls, "");
        }
    }

    // Leaves whose OCSP source, at the leaf's failing path, is named by another certificate
    // too and answers each by the certificate asked about: "slow-unknown-then-revoked", signed
    // by the intermediate "<leaf>-ca" that names the same source, unknown after 0.7 s for the
    // leaf and revoked at once for the intermediate; "slow-unknown-then-quick-unknown", the
    // same with the intermediate unknown at once; "slow-unknown", unknown after 0.7 s, and
    // "slow-unknown-sibling", good at once; "slow-ocsp-junk" and "slow-ocsp-junk-sibling",
    // answered with no OCSP answer at all (DER, a SEQUENCE of an INTEGER) after 0.9 s; and,
    // each with "<leaf>-sibling", "slow-try-later", "slow-internal-error",
    // "slow-malformed-request", "slow-sig-required" and "slow-unauthorized", whose source
    // answers whatever it is asked with that unsigned error status after 0.7 s. The source
    // "many-certificates" answers anything unauthorized after 0.7 s (`askAboutManyCertificates`).
    void makeLeavesSharingAResponder() {
        auto answer = [&](const std::string& source, const std::string& certificate, std::string told,
                          std::chrono::milliseconds wait) {
            answersByCertificate.emplace(std::pair{failingPath(source), serialOf(certificates.der(certificate))},
                                         TimedAnswer{std::move(told), wait});
        };
        for (const std::string leaf : {"slow-unknown-then-revoked", "slow-unknown-then-quick-unknown"}) {
            const std::string source = crlServer->url(failingPath(leaf)), intermediate = leaf + "-ca";
            certificates.intermediate(intermediate, name, source);
            certificates.leafWithRevocationSources(leaf, intermediate, "IP:127.0.0.1", "", source);
            intermediateOf.emplace(leaf, intermediate);
            answer(leaf, leaf, certificates.ocspResponse(leaf, intermediate), 700ms);
        }
        certificates.revoke("slow-unknown-then-revoked-ca", name);
        for (const std::string leaf : {"slow-unknown-then-revoked", "slow-unknown-then-quick-unknown"})
            answer(leaf, leaf + "-ca", certificates.ocspResponse(leaf + "-ca", name), 0ms);
        for (const std::string leaf : {"slow-unknown", "slow-ocsp-junk"})
            for (const auto& certificate : {leaf, leaf + "-sibling"})
                certificates.leafWithRevocationSources(certificate, name, "IP:127.0.0.1", "",
                                                       crlServer->url(failingPath(leaf)));
        certificates.record("slow-unknown-sibling", name);
        answer("slow-unknown", "slow-unknown", certificates.ocspResponse("slow-unknown", name), 700ms);
        answer("slow-unknown", "slow-unknown-sibling", certificates.ocspResponse("slow-unknown-sibling", name), 0ms);
        const std::string junk("\x30\x03\x02\x01\x01", 5);
        for (const char* asked : {"slow-ocsp-junk", "slow-ocsp-junk-sibling"})
            answer("slow-ocsp-junk", asked, junk, 900ms);
        const std::pair<std::string, int> statuses[] = {
            {"slow-try-later", OCSP_RESPONSE_STATUS_TRYLATER},
            {"slow-internal-error", OCSP_RESPONSE_STATUS_INTERNALERROR},
            {"slow-malformed-request", OCSP_RESPONSE_STATUS_MALFORMEDREQUEST},
            {"slow-sig-required", OCSP_RESPONSE_STATUS_SIGREQUIRED},
            {"slow-unauthorized", OCSP_RESPONSE_STATUS_UNAUTHORIZED}};
        for (const auto& [leaf, status] : statuses) {
            for (const auto& certificate : {leaf, leaf + "-sibling"})
                certificates.leafWithRevocationSources(certificate, name, "IP:127.0.0.1", "",
                                                       crlServer->url(failingPath(leaf)));
            answersToAll.emplace(failingPath(leaf), TimedAnswer{unsignedOCSPAnswer(status), 700ms});
        }
        answersToAll.emplace(failingPath("many-certificates"),
                             TimedAnswer{unsignedOCSPAnswer(OCSP_RESPONSE_STATUS_UNAUTHORIZED), 700ms});
    }

    void makeGoodAnswersForStale() {
        constexpr long hour = 3600, maxAge = revocation::kMaxAgeWithoutNextUpdateSeconds;
        auto good = [&](long thisUpdate, std::optional<long> nextUpdate) {
            return Data::fromString(certificates.goodOCSPResponse("stale", name, thisUpdate, nextUpdate));
        };
        answers.emplace("stale", good(-(maxAge + hour), std::nullopt));
        answers.emplace("recent", good(-(maxAge - hour), std::nullopt));
        answers.emplace("expired", good(-2 * hour, -hour));
        answers.emplace("early", good(hour, 24 * hour));
        servedAnswers.emplace("/stale.ocsp", answers.at("stale"));
    }

    void makeCRLsByHand(const std::string& ocspURL) {
        for (const char* kind : kMadeCRLKinds)
            for (const char* suffix : {"-crl", "-crl-listed"})
                certificates.leafWithRevocationSources(kind + std::string(suffix), name, "IP:127.0.0.1",
                                                       crlServer->url(madeCRLPath(kind)), ocspURL);
        certificates.revoke("old-crl", name);
        constexpr long hour = 3600, maxAge = revocation::kMaxAgeWithoutNextUpdateSeconds;
        const std::map<std::string, std::pair<long, std::optional<long>>> updates{
            {"old", {-(maxAge + hour), std::nullopt}},
            {"recent", {-(maxAge - hour), std::nullopt}},
            {"expired", {-2 * hour, -hour}},
            {"early", {hour, 24 * hour}},
        };
        for (const auto& [kind, times] : updates)
            madeCRLs.emplace(madeCRLPath(kind),
                             certificates.crlAt(name, {kind + "-crl-listed"}, times.first, times.second));
    }

    // Leaves that one source calls revoked and another, current, calls good: "two-crls"
    // ("two-crls-reversed"), whose first (second) distribution point serves a current CRL
    // made 10 days ago that does not list it and the other one made 5 days ago without a next
    // update that does; "two-current-crls", whose second one is current too, made 12 days ago,
    // and lists it (OpenSSL's checks rank the newer first); "ocsp-good-crl-listing", whose OCSP source serves a current good
    // answer and whose CRL is that second one; "ocsp-revoked-crl-good", revoked in the record
    // the responder answers from, whose CRL is the current one.
    void makeLeavesHeardTwice(const std::string& ocspURL) {
        constexpr long day = 24 * 3600;
        const std::string current = crlServer->url(madeCRLPath("current")),
                          listing = crlServer->url(madeCRLPath("listing"));
        certificates.leafWithRevocationSources("two-crls", name, "IP:127.0.0.1", std::vector{current, listing},
                                               ocspURL);
        certificates.leafWithRevocationSources("two-crls-reversed", name, "IP:127.0.0.1", std::vector{listing, current},
                                               ocspURL);
        certificates.leafWithRevocationSources("two-current-crls", name, "IP:127.0.0.1",
                                               std::vector{current, crlServer->url(madeCRLPath("older-listing"))},
                                               ocspURL);
        certificates.leafWithRevocationSources("ocsp-good-crl-listing", name, "IP:127.0.0.1", listing,
                                               crlServer->url("/ocsp-good-crl-listing.ocsp"));
        certificates.leafWithRevocationSources("ocsp-revoked-crl-good", name, "IP:127.0.0.1", current, ocspURL);
        certificates.revoke("ocsp-revoked-crl-good", name);
        madeCRLs.emplace(madeCRLPath("current"), certificates.crlAt(name, {}, -10 * day, 2 * day));
        madeCRLs.emplace(madeCRLPath("listing"),
                         certificates.crlAt(name, {"two-crls", "two-crls-reversed", "ocsp-good-crl-listing"}, -5 * day,
                                            std::nullopt));
        madeCRLs.emplace(madeCRLPath("older-listing"),
                         certificates.crlAt(name, {"two-current-crls"}, -12 * day, 2 * day));
        auto goodNow = [&](const std::string& leaf) {
            return Data::fromString(certificates.goodOCSPResponse(leaf, name, -3600, day));
        };
        servedAnswers.emplace("/ocsp-good-crl-listing.ocsp", goodNow("ocsp-good-crl-listing"));
        answers.emplace("good-before-revocation", goodNow("ocsp-revoked-crl-good"));
        answers.emplace("good-then-revoked", Data::fromString(certificates.ocspResponseWithStatuses(
                                                 "unrecorded", name, {false, true}, -3600, day)));
    }

    // Leaves the CRL "hold" (number 1, made two days ago) puts on hold, each naming it and the
    // CRL after the dash, all made a day ago: "hold-kept" (none), "hold-lifted" and
    // "hold-lifted-reversed" ("hold-omitted", number 2, listing none of them; the latter names
    // it first), "hold-removed" ("hold-removed", number 2, listing it removeFromCRL),
    // "hold-removed-by-delta" ("hold-delta", a delta of number 1 numbered 2, the same),
    // "hold-kept-by-delta" ("hold-delta", which omits it),
    // "hold-lifted-when-expired" ("hold-omitted-expired", number 2, the same, past its next
    // update an hour ago), "hold-other-issuer" (a CRL numbered 2 the authority's key signs naming another issuer,
    // listing none), "hold-equal-numbers" (number 1 again, listing none); "compromised-omitted",
    // which "hold" lists as key compromise, with "hold-omitted"; "hold-in-delta", whose only CRL
    // is a delta, numbered 3 of a base never served, listing it on hold; "hold-unnumbered",
    // put on hold by a CRL without a number made two days ago and omitted by one made a day ago;
    // "delta-only", whose only CRL is "hold-delta", which omits it; leaves "hold" puts on hold
    // and a newer CRL (number 2) omits, whose issuing distribution point limits it to
    // key compromise ("hold-scoped-reasons"), CA certificates ("hold-scoped-ca"), attribute
    // certificates ("hold-scoped-attributes"), a point the leaf does not name
    // ("hold-scoped-elsewhere"), or user certificates at a point the leaf names
    // ("hold-scoped-here"); "hold-removed-by-scoped-delta", listed removeFromCRL by a delta of
    // number 1 limited to CA certificates; and "hold-relisted", which "hold-omitted" omits and a
    // third CRL (number 3) puts on hold again.
    void makeLeavesOnHold() {
        constexpr long day = 24 * 3600;
        using Entry = testing_support::TestCertificates::CRLEntry;
        auto leafNaming = [&](const std::string& leaf, const std::vector<std::string>& kinds) {
            std::vector<std::string> urls;
            for (const auto& kind : kinds) urls.push_back(crlServer->url(madeCRLPath(kind)));
            certificates.leafWithRevocationSources(leaf, name, "IP:127.0.0.1", urls, "");
        };
        leafNaming("hold-kept", {"hold"});
        leafNaming("hold-lifted", {"hold", "hold-omitted"});
        leafNaming("hold-lifted-reversed", {"hold-omitted", "hold"});
        leafNaming("hold-lifted-when-expired", {"hold", "hold-omitted-expired"});
        leafNaming("hold-removed", {"hold", "hold-removed"});
        leafNaming("hold-removed-by-delta", {"hold", "hold-delta"});
        leafNaming("hold-kept-by-delta", {"hold", "hold-delta"});
        leafNaming("hold-other-issuer", {"hold", "hold-other-issuer"});
        leafNaming("hold-equal-numbers", {"hold", "hold-same-number"});
        leafNaming("compromised-omitted", {"hold", "hold-omitted"});
        leafNaming("hold-in-delta", {"hold-in-delta"});
        leafNaming("hold-unnumbered", {"hold-unnumbered", "hold-unnumbered-omitted"});
        leafNaming("delta-only", {"hold-delta"});
        const std::vector<std::string> scopedLeaves{"hold-scoped-reasons",    "hold-scoped-ca",
                                                    "hold-scoped-attributes", "hold-scoped-elsewhere",
                                                    "hold-scoped-here",       "hold-removed-by-scoped-delta"};
        for (const auto& leaf : scopedLeaves) leafNaming(leaf, {"hold", leaf});
        leafNaming("hold-relisted", {"hold", "hold-omitted", "hold-relisted"});
        std::vector<Entry> held{{"compromised-omitted", CRL_REASON_KEY_COMPROMISE}};
        for (const char* leaf :
             {"hold-kept", "hold-lifted", "hold-lifted-reversed", "hold-lifted-when-expired", "hold-removed",
              "hold-removed-by-delta", "hold-kept-by-delta", "hold-other-issuer", "hold-equal-numbers"})
            held.push_back({leaf, CRL_REASON_CERTIFICATE_HOLD});
        for (const auto& leaf : scopedLeaves) held.push_back({leaf, CRL_REASON_CERTIFICATE_HOLD});
        held.push_back({"hold-relisted", CRL_REASON_CERTIFICATE_HOLD});
        auto made = [&](const std::string& kind, const std::vector<Entry>& entries, long lastUpdate,
                        const testing_support::TestCertificates::CRLForm& form, long nextUpdate = 2 * 24 * 3600) {
            madeCRLs.emplace(madeCRLPath(kind), certificates.crlListing(name, entries, lastUpdate, nextUpdate, form));
        };
        made("hold", held, -2 * day, {1, {}, ""});
        made("hold-omitted", {}, -day, {2, {}, ""});
        made("hold-omitted-expired", {}, -day, {2, {}, ""}, -3600);
        made("hold-removed", {{"hold-removed", CRL_REASON_REMOVE_FROM_CRL}}, -day, {2, {}, ""});
        made("hold-delta", {{"hold-removed-by-delta", CRL_REASON_REMOVE_FROM_CRL}}, -day, {2, 1, ""});
        made("hold-other-issuer", {}, -day, {2, {}, name + "-other"});
        made("hold-same-number", {}, -day, {1, {}, ""});
        made("hold-in-delta", {{"hold-in-delta", CRL_REASON_CERTIFICATE_HOLD}}, -day, {3, 2, ""});
        made("hold-unnumbered", {{"hold-unnumbered", CRL_REASON_CERTIFICATE_HOLD}}, -2 * day, {});
        made("hold-unnumbered-omitted", {}, -day, {});
        made("hold-scoped-reasons", {}, -day, {2, {}, "", "onlysomereasons:keyCompromise"});
        made("hold-scoped-ca", {}, -day, {2, {}, "", "onlyCA:TRUE"});
        made("hold-scoped-attributes", {}, -day, {2, {}, "", "onlyAA:TRUE"});
        const std::string elsewhere = "fullname:URI:" + crlServer->url(madeCRLPath("hold-omitted"));
        made("hold-scoped-elsewhere", {}, -day, {2, {}, "", elsewhere});
        const std::string here = "fullname:URI:" + crlServer->url(madeCRLPath("hold-scoped-here"));
        made("hold-scoped-here", {}, -day, {2, {}, "", here + ",onlyuser:TRUE"});
        made("hold-removed-by-scoped-delta", {{"hold-removed-by-scoped-delta", CRL_REASON_REMOVE_FROM_CRL}}, -day,
             {2, 1, "", "onlyCA:TRUE"});
        made("hold-relisted", {{"hold-relisted", CRL_REASON_CERTIFICATE_HOLD}}, -day / 2, {3, {}, ""});
    }
};

}  // namespace revocationtest
