// Server-trust challenges against a real TLS server with a self-signed certificate made
// at test time: the platform's verification when the session has no trust manager, and
// the manager's evaluators otherwise, also one still at work when the process exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Hawser/ResponseHandlers.h"
#include "Hawser/ServerTrustEvaluation.h"
#include "Hawser/ServerTrustManager.h"
#include "platform/base/NoDestructor.h"
#include "platform/net/URLError.h"
#include "session_support.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace {

using namespace session_test;
using RawResponse = DataResponse<std::optional<platform::Data>, HWError>;

struct Evaluator : ServerTrustEvaluating {
    bool accept;
    explicit Evaluator(bool accept) : accept(accept) {}
    void evaluate(const platform::SecTrustRef&, const std::string&) const override {
        if (!accept) throw platform::ErrorException(platform::posixError(EPERM, "pinned key differs"));
    }
};

// The response to a request to `url` by a session with `manager`; none (a failure of the
// test) when it does not come in time. The handler's slot outlives this call, as a response
// that comes later still lands in it.
std::optional<RawResponse> fetch(const std::string& url, ServerTrustManagerPtr manager) {
    auto session = Session::create(platform::URLSessionConfiguration::ephemeralSessionConfiguration(), nullptr, nullptr,
                                   true, nullptr, nullptr, nullptr, std::move(manager));
    auto received = std::make_shared<std::optional<RawResponse>>();
    response(session->request(url), platform::DispatchQueue::main(),
             [received](const RawResponse& r) { *received = r; });
    EXPECT_TRUE(waitUntil([&] { return received->has_value(); }, 20)) << "no response from " << url;
    return *received;
}

TEST(SessionTrustTest, WithoutAManagerTheServerMustBeTrustedByTheSystem) {
    auto server = testing_support::sharedCertificates().tlsServer("self");
    auto r = fetch(server->url("/"), nullptr);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->result.isFailure());
    const auto* failed = r->result.error().as<HWError::SessionTaskFailed>();
    ASSERT_NE(failed, nullptr) << r->result.error().caseName();
    EXPECT_EQ(failed->error->domain(), platform::NSURLErrorDomain);
    EXPECT_LE(failed->error->code(), -1200);
    EXPECT_GE(failed->error->code(), -1206);
}

TEST(SessionTrustTest, TheManagersEvaluatorDecidesForItsHost) {
    auto server = testing_support::sharedCertificates().tlsServer("self");
    using Evaluators = std::map<std::string, ServerTrustEvaluatingPtr>;

    auto accepted =
        fetch(server->url("/"),
              std::make_shared<ServerTrustManager>(true, Evaluators{{"127.0.0.1", std::make_shared<Evaluator>(true)}}));
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(accepted->result.isSuccess()) << accepted->result.error().errorDescription();
    EXPECT_EQ(accepted->response->statusCode(), 200);

    auto refused = fetch(server->url("/"), std::make_shared<ServerTrustManager>(
                                               true, Evaluators{{"127.0.0.1", std::make_shared<Evaluator>(false)}}));
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->result.isFailure());
    const auto* trust = refused->result.error().as<HWError::ServerTrustEvaluationFailed>();
    ASSERT_NE(trust, nullptr) << refused->result.error().caseName();
    const auto* custom = trust->reason.as<ServerTrustFailureReason::CustomEvaluationFailed>();
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->error->code(), EPERM);

    auto unlisted = fetch(server->url("/"), std::make_shared<ServerTrustManager>(true, Evaluators{}));
    ASSERT_TRUE(unlisted);
    ASSERT_TRUE(unlisted->result.isFailure());
    const auto* missing = unlisted->result.error().as<HWError::ServerTrustEvaluationFailed>();
    ASSERT_NE(missing, nullptr) << unlisted->result.error().caseName();
    const auto* noEvaluator = missing->reason.as<ServerTrustFailureReason::NoRequiredEvaluator>();
    ASSERT_NE(noEvaluator, nullptr);
    EXPECT_EQ(noEvaluator->host, "127.0.0.1");
}

// A manager's evaluation runs on the session's delegate queue while the handshake waits for
// it; when the process exits, the handshake gives up but the evaluation runs on, and it must
// never meet OpenSSL's state freed by the exit. In the child the system's trust store is a
// pipe, so the evaluation stops inside OpenSSL as it reads the store; the child's first exit
// handler, which runs after the others (the engines', OpenSSL's), feeds the store through and
// waits for the evaluation's answer.
struct EvaluationAtExit {
    int store = -1;               // the pipe's writing end
    std::string authority;        // what it gets: the test authority, which plays the system's
    std::string storePath, file;  // the pipe's path, and a file that holds the same, put in its place
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::string failure;  // what the evaluation threw
};

EvaluationAtExit& evaluationAtExit() {
    static platform::NoDestructor<EvaluationAtExit> evaluation;
    return *evaluation;
}

std::atomic<bool> openSSLCleanedUp{false};

struct NotingEvaluator : ServerTrustEvaluating {
    void evaluate(const platform::SecTrustRef& trust, const std::string& host) const override {
        std::string failure;
        try {
            DefaultTrustEvaluator().evaluate(trust, host);
        } catch (const platform::ErrorException& e) {
            failure = e.what();
        }
        auto& evaluation = evaluationAtExit();
        std::lock_guard lock(evaluation.mutex);
        evaluation.failure = failure;
        evaluation.finished = true;
        evaluation.changed.notify_all();
    }
};

void feedTheTrustStoreAtExit() {
    auto& evaluation = evaluationAtExit();
    const bool fed = ::write(evaluation.store, evaluation.authority.data(), evaluation.authority.size()) ==
                     static_cast<ssize_t>(evaluation.authority.size());
    // OpenSSL opens the store again after reading it (as a store URI): it then finds the file.
    const bool replaced = ::rename(evaluation.file.c_str(), evaluation.storePath.c_str()) == 0;
    ::close(evaluation.store);
    if (!fed || !replaced) {
        std::fprintf(stderr, "the trust store could not be fed\n");
        std::_Exit(1);
    }
    std::unique_lock lock(evaluation.mutex);
    // Bounds a hang, not a timing: the evaluation needs no network.
    if (!evaluation.changed.wait_for(lock, std::chrono::seconds(30), [&] { return evaluation.finished; })) {
        std::fprintf(stderr, "the evaluation never finished\n");
        std::_Exit(1);
    }
    if (openSSLCleanedUp || !evaluation.failure.empty()) {
        std::fprintf(stderr, "the evaluation ran on %s OpenSSL freed its state and %s\n",
                     openSSLCleanedUp ? "after" : "before",
                     evaluation.failure.empty() ? "trusted the server" : evaluation.failure.c_str());
        std::_Exit(1);
    }
}

[[noreturn]] void exitWhileTheManagerEvaluates() {
    // Registered before OpenSSL and the engines set up their exit handlers, so it runs after them.
    std::atexit(feedTheTrustStoreAtExit);
    auto& evaluation = evaluationAtExit();
    evaluation.authority = testing_support::readFile(testing_support::sharedCertificates().path("ca.pem"));
    const auto store = std::filesystem::path(std::getenv("HOME")) / "trust-store-at-exit.pem";
    evaluation.storePath = store.string();
    evaluation.file = evaluation.storePath + ".file";
    testing_support::writeFile(evaluation.file, evaluation.authority);
    std::filesystem::remove(store);
    if (::mkfifo(store.c_str(), 0600) != 0) std::_Exit(2);
    testing_support::ScopedSystemTrust systemTrust(evaluation.storePath);
    auto server = testing_support::sharedCertificates().tlsServer("server");
    OPENSSL_atexit([] { openSSLCleanedUp = true; });  // told as OpenSSL starts to free its state
    auto session = Session::create(
        platform::URLSessionConfiguration::ephemeralSessionConfiguration(), nullptr, nullptr, true, nullptr, nullptr,
        nullptr,
        std::make_shared<ServerTrustManager>(
            true, std::map<std::string, ServerTrustEvaluatingPtr>{{"127.0.0.1", std::make_shared<NotingEvaluator>()}}));
    session->request(server->url("/"))->resume();
    // Returns once the evaluation has opened the store to read it.
    evaluation.store = ::open(evaluation.storePath.c_str(), O_WRONLY | O_CLOEXEC);
    std::exit(0);
}

TEST(SessionTrustTest, AnEvaluationStillRunningAtExitFindsOpenSSLWhole) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the child exits with the test server's threads running, which ThreadSanitizer reports "
                    "as a leak; the plain and AddressSanitizer runs check what this test is for";
#endif
    // In a fresh process, so that OpenSSL sets up its exit handler after the test's (this
    // executable loads no library that starts OpenSSL as it loads).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileTheManagerEvaluates(), testing::ExitedWithCode(0), "");
}

}  // namespace
