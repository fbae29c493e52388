// Data requests through a session over a real local server: handler order, redirects,
// the GET-with-body check, adapters, retries and trust handling.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "Hawser/DelayedDispatch.h"
#include "Hawser/Interceptor.h"
#include "Hawser/ResponseHandlers.h"
#include "platform/net/URLError.h"
#include "session_support.h"
#include "tests/support/TempDir.h"

namespace {

using namespace session_test;
using platform::DispatchQueue;
using StringResponse = DataResponse<std::string, HWError>;

class SessionRequestTest : public SessionTeardownTest {
protected:
    // "/ok" answers its path; "/old" redirects to "/new"; "/flaky" fails with 503 once.
    LocalServer server{[this](const LocalServer::Received& in) -> LocalServer::Reply {
        if (in.path == "/old") return {302, "", {{"Location", "/new"}}};
        // flakyCalls++ == 0 is true only on the first call, so "/flaky" gives one 503 and then 200
        // with its path until a test resets the counter.
        if (in.path == "/flaky" && flakyCalls++ == 0) return {503, "busy", {}};
        std::string trace = in.headers.count("x-trace") ? in.headers.at("x-trace") : "";
        return {200, in.path + (trace.empty() ? "" : " " + trace), {}};
    }};
    // Atomic because the server's handler increments it while the test reads and resets it.
    std::atomic<int> flakyCalls{0};

    // Attaches a string serializer that delivers on main, then polls until it has run; on timeout
    // the EXPECT fails and an empty optional is returned, which callers check before use.
    static std::optional<StringResponse> await(const DataRequestPtr& request) {
        std::optional<StringResponse> received;
        responseString(request, DispatchQueue::main(), [&](const StringResponse& r) { received = r; });
        EXPECT_TRUE(waitUntil([&] { return received.has_value(); }));
        return received;
    }
    // Passes only status 200; any other code fails with an UnacceptableStatusCode validation error
    // carrying that code, which turns "/flaky"'s first 503 into a failure the retrier sees.
    static DataRequestPtr statusMustBe200(const DataRequestPtr& request) {
        return request->validate([](const std::optional<URLRequest>&, const platform::HTTPURLResponse& response,
                                    const std::optional<platform::Data>&) {
            if (response.statusCode() == 200) return ValidationResult::success({});
            return ValidationResult::failure(
                HWError::responseValidationFailed(
                    ResponseValidationFailureReason::UnacceptableStatusCode{response.statusCode()})
                    .shared());
        });
    }
};

TEST_F(SessionRequestTest, TwoHandlersCompleteInAttachOrderAfterBothHaveSerialized) {
    auto session = Session::create(platform::URLSessionConfiguration::ephemeralSessionConfiguration());
    std::mutex mutex;
    std::vector<std::string> log;
    auto note = [&](std::string s) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(s));
    };
    // A serializer with the shape response() accepts, a SerializedObject alias and a const
    // serialize; it logs its name, then returns the body text, or an empty string when there is no
    // data.
    struct Recording {
        using SerializedObject = std::string;
        std::function<void(std::string)> note;
        std::string name;
        std::string serialize(const OptionalRequest&, const platform::HTTPURLResponsePtr&, const OptionalData& data,
                              const ErrorPtr&) const {
            note("serialized " + name);
            return data ? data->toString() : "";
        }
    };
    auto request = session->request(server.url("/ok"));
    // Both handlers are attached before the request can finish; the expected log has both
    // serializations before either completion.
    response(request, DispatchQueue::main(), Recording{note, "first"},
             [&](const StringResponse& r) { note("completed first " + r.value().value_or("?")); });
    response(request, DispatchQueue::main(), Recording{note, "second"},
             [&](const StringResponse&) { note("completed second"); });
    // The log is read under the same mutex the callbacks use, because serialize and the
    // completions may run on different threads.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return log.size() == 4;
    }));
    EXPECT_EQ(log, (std::vector<std::string>{"serialized first", "serialized second", "completed first /ok",
                                             "completed second"}));
}

TEST_F(SessionRequestTest, RedirectsFollowTheRequestsHandlerElseTheSessions) {
    struct Case {
        RedirectHandlerPtr sessionHandler, requestHandler;
        int status;
        std::string body;
    };
    // With no handlers the redirect is followed; a session-wide doNotFollow returns the 302
    // itself; a request's follow overrides it; a session modifier adds a header to the next
    // request, which the server echoes.
    const std::vector<Case> cases = {
        {nullptr, nullptr, 200, "/new"},
        {RedirectHandler::doNotFollow(), nullptr, 302, ""},
        {RedirectHandler::doNotFollow(), RedirectHandler::follow(), 200, "/new"},
        {RedirectHandler::modify([](const platform::URLSessionTaskPtr&, const URLRequest& next,
                                    const platform::HTTPURLResponsePtr&) -> std::optional<URLRequest> {
             URLRequest changed = next;
             changed.setValue("by-session", "X-Trace");
             return changed;
         }),
         nullptr, 200, "/new by-session"},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh session because the redirect handler is a construction argument,
        // the ninth one here.
        auto session = Session::create(platform::URLSessionConfiguration::ephemeralSessionConfiguration(), nullptr,
                                       nullptr, true, nullptr, nullptr, nullptr, nullptr, c.sessionHandler);
        auto request = session->request(server.url("/old"));
        if (c.requestHandler) request->redirect(c.requestHandler);
        auto r = await(request);
        ASSERT_TRUE(r && r->response);
        EXPECT_EQ(r->response->statusCode(), c.status);
        // An unfollowed 302 has an empty body, so missing data and empty data compare alike.
        EXPECT_EQ(r->data ? r->data->toString() : "", c.body);
    }
}

TEST_F(SessionRequestTest, AGETWithABodyIsRefusedBeforeAnythingIsSent) {
    struct Case {
        HTTPMethod method;
        std::optional<std::string> body;
        bool refused;
    };
    const std::vector<Case> cases = {
        {HTTPMethod::get, "", true},                                      // an empty body counts too
        {HTTPMethod::get, "x", true},   {HTTPMethod("get"), "x", false},  // the check is case-sensitive
        {HTTPMethod::post, "x", false}, {HTTPMethod::get, std::nullopt, false},
    };
    auto session = Session::create(platform::URLSessionConfiguration::ephemeralSessionConfiguration());
    for (const auto& c : cases) {
        // A snapshot taken per case, so a refusal is shown by the server count staying unchanged.
        auto before = server.received().size();
        auto request = session->request(server.url("/ok"), c.method, std::nullopt, URLEncoding::default_(),
                                        std::nullopt, nullptr, [&c](URLRequest& r) {
                                            // A body is set only when the case has one; nullopt
                                            // leaves the request with no body at all, unlike the
                                            // empty string.
                                            if (c.body) r.setHTTPBody(platform::Data::fromString(*c.body));
                                        });
        auto r = await(request);
        ASSERT_TRUE(r);
        if (c.refused) {
            ASSERT_TRUE(r->result.isFailure()) << c.method.rawValue;
            const auto* failure = r->result.error().as<HWError::URLRequestValidationFailed>();
            ASSERT_NE(failure, nullptr) << r->result.error().caseName();
            EXPECT_EQ(server.received().size(), before);
        } else {
            // errorDescription is streamed only to explain a failed expectation.
            EXPECT_TRUE(r->result.isSuccess()) << c.method.rawValue << " " << r->result.error().errorDescription();
        }
    }
}

TEST_F(SessionRequestTest, TheRequestsAdapterRunsBeforeTheSessionsAndAFailureStopsTheChain) {
    // Builds an adapter that appends its mark to the X-Trace header; when fail is set, it
    // completes with an EACCES failure instead.
    auto appending = [](std::string mark, bool fail = false) {
        return adapter([mark, fail](const URLRequest& r, const SessionPtr&, AdaptCompletion completion) {
            if (fail) return completion(platform::Result<URLRequest>::failure(platform::posixError(EACCES, "adapt")));
            URLRequest changed = r;
            changed.setValue(r.value("X-Trace").value_or("") + mark, "X-Trace");
            completion(platform::Result<URLRequest>::success(changed));
        });
    };
    auto session = Session::create(platform::URLSessionConfiguration::ephemeralSessionConfiguration(), nullptr, nullptr,
                                   true, nullptr, nullptr, appending("s"));
    auto adapted = await(session->request(server.url("/ok"), HTTPMethod::get, std::nullopt, URLEncoding::default_(),
                                          std::nullopt, appending("r")));
    ASSERT_TRUE(adapted);
    // Trace: the request's adapter turns an empty header into "r", the session's adapter appends
    // "s" to give "rs", and the server echoes "/ok rs"; the reverse order would give "/ok sr".
    EXPECT_EQ(adapted->value().value_or("<failed>"), "/ok rs");

    auto before = server.received().size();
    auto failed = await(session->request(server.url("/ok"), HTTPMethod::get, std::nullopt, URLEncoding::default_(),
                                         std::nullopt, appending("r", true)));
    ASSERT_TRUE(failed && failed->result.isFailure());
    const HWError& error = failed->result.error();
    ASSERT_TRUE(error.isRequestAdaptationError()) << error.caseName();
    EXPECT_EQ(error.underlyingError()->code(), EACCES);
    // The unchanged count shows the adaptation failure stopped the request before anything was
    // sent.
    EXPECT_EQ(server.received().size(), before);
}

TEST_F(SessionRequestTest, AFailedValidationIsRetriedOrRefusedAsTheRetrierAnswers) {
    struct Case {
        RetryResult answer;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {RetryResult::retry(), true},
        {RetryResult::retryWithDelay(0.05), true},
        {RetryResult::doNotRetry(), false},
        {RetryResult::doNotRetryWithError(platform::posixError(EPERM, "retry")), false},
    };
    for (const auto& c : cases) {
        // Reset per case because the fixture's server, and so the counter, is shared by every
        // case.
        flakyCalls = 0;
        auto session =
            Session::create(platform::URLSessionConfiguration::ephemeralSessionConfiguration(), nullptr, nullptr, true,
                            nullptr, nullptr,
                            retrier([&c](const RequestPtr& request, const SessionPtr&, const ErrorPtr&,
                                         std::function<void(RetryResult)> completion) {
                                // The case's answer applies only to the first decision; any later
                                // failure is refused, so each case allows at most one retry.
                                completion(request->retryCount() == 0 ? c.answer : RetryResult::doNotRetry());
                            }));
        auto request = statusMustBe200(session->request(server.url("/flaky")));
        auto r = await(request);
        ASSERT_TRUE(r);
        if (c.succeeds) {
            EXPECT_EQ(r->value().value_or("<failed>"), "/flaky");
            // One retry: the first call got the 503 and the second got 200.
            EXPECT_EQ(request->retryCount(), 1);
            continue;
        }
        ASSERT_TRUE(r->result.isFailure());
        const HWError& error = r->result.error();
        // An answer that carries an error must come back wrapped as RequestRetryFailed; a plain
        // refusal passes the validation error through unchanged.
        if (c.answer.error()) {
            // Both the retrier's reason and the original failure reach the caller.
            const auto* retry = error.as<HWError::RequestRetryFailed>();
            ASSERT_NE(retry, nullptr) << error.caseName();
            EXPECT_EQ(retry->retryError->code(), EPERM);
            // The handler asks again after the failed attempt, so the refusal may wrap an
            // earlier refusal; innermost is the validation failure.
            auto original = asHWError(retry->originalError);
            // Unwraps nested retry failures until it reaches an HWError of another case, or null
            // when the inner error is not an HWError.
            while (original && original->isRequestRetryError())
                original = asHWError(original->as<HWError::RequestRetryFailed>()->originalError);
            ASSERT_TRUE(original);
            EXPECT_TRUE(original->isResponseValidationError()) << original->caseName();
        } else {
            EXPECT_TRUE(error.isResponseValidationError()) << error.caseName();
        }
        // In every refused case the server was called exactly once, so no retry was sent.
        EXPECT_EQ(flakyCalls.load(), 1);
    }
}

TEST_F(SessionRequestTest, CancellingDuringARetryDelayDropsTheRetry) {
    std::atomic<int> answered{0};
    auto session = Session::create(
        platform::URLSessionConfiguration::ephemeralSessionConfiguration(), nullptr, nullptr, true, nullptr, nullptr,
        retrier([&](const RequestPtr&, const SessionPtr&, const ErrorPtr&, std::function<void(RetryResult)> done) {
            // Every answer asks for a retry after 0.3 s; answered rises only after done() returns,
            // so the test knows the delay has begun.
            done(RetryResult::retryWithDelay(0.3));
            ++answered;
        }));
    auto request = statusMustBe200(session->request(server.url("/flaky")));
    std::optional<StringResponse> received;
    responseString(request, DispatchQueue::main(), [&](const StringResponse& r) { received = r; });
    ASSERT_TRUE(waitUntil([&] { return answered.load() == 1; }));
    // Cancelled within the 0.3 s delay, before the retry is due.
    request->cancel();
    // A marker queued after the retry's deadline on the same serial queue.
    std::atomic<bool> pastDeadline{false};
    // Fires at 0.5 s, past the 0.3 s delay, so by then any retry that survived the cancel would
    // already have been sent.
    after(session->rootQueue, 0.5, [&] { pastDeadline = true; });
    ASSERT_TRUE(waitUntil([&] { return received.has_value() && pastDeadline; }));
    ASSERT_TRUE(received->result.isFailure());
    EXPECT_TRUE(request->isCancelled());
    // A retry count of 0 and a single server call show the delayed retry never ran.
    EXPECT_EQ(request->retryCount(), 0);
    EXPECT_EQ(flakyCalls.load(), 1);
    // The handler's failure on a cancelled request is delivered without asking again.
    EXPECT_EQ(answered.load(), 1);
}

// A session of its own kind, made through the same checked construction, that notes what
// it still held when its last owner let go.
class NotingSession : public Session {
public:
    // Built with startRequestsImmediately false, the fourth construction argument, which the test
    // below checks.
    static std::shared_ptr<NotingSession> create(std::atomic<std::size_t>& heldAtTheEnd) {
        return completeCreation(new NotingSession(
            construction(platform::URLSessionConfiguration::ephemeralSessionConfiguration(), nullptr, nullptr, false),
            heldAtTheEnd));
    }
    // Reads the count before calling the base, so it reflects what the session held and not what
    // the base leaves behind.
    void finishRequestsForDeinit() override {
        heldAtTheEnd_ = requestTaskMap().requests().size();
        Session::finishRequestsForDeinit();
    }

private:
    NotingSession(Construction parts, std::atomic<std::size_t>& heldAtTheEnd)
        : Session(std::move(parts)), heldAtTheEnd_(heldAtTheEnd) {}
    // A reference to a counter the test owns; that counter must outlive the session.
    std::atomic<std::size_t>& heldAtTheEnd_;
};

TEST_F(SessionRequestTest, ASubclassIsMadeLikeASessionAndItsOverrideFinishesTheRequestsAtTheEnd) {
    // Starts at 999, so a value of 1 can only have come from the override.
    std::atomic<std::size_t> heldAtTheEnd{999};
    auto session = NotingSession::create(heldAtTheEnd);
    awaitAtTheEnd(session);
    EXPECT_FALSE(session->startRequestsImmediately);
    // The request queue gets a default label built from the root queue's label.
    EXPECT_EQ(session->requestQueue->label(), "org.hawser.session.rootQueue.requestQueue");

    auto request = session->request(server.url("/ok"));
    std::optional<StringResponse> received;
    responseString(request, DispatchQueue::main(), [&](const StringResponse& r) { received = r; });
    // Waits for a task, then drains the root queue so registration is done before the last owner
    // lets go.
    ASSERT_TRUE(waitUntil([&] { return request->task() != nullptr; }));
    drain(session->rootQueue);
    session.reset();

    ASSERT_TRUE(waitUntil([&] { return received.has_value(); }));
    // Requests are never started here, so the one "/ok" request is still held at the end and fails
    // with the deinitialization error.
    EXPECT_EQ(heldAtTheEnd, 1u);
    ASSERT_TRUE(received->result.isFailure());
    EXPECT_TRUE(received->result.error().isSessionDeinitializedError()) << received->result.error().errorDescription();
}

TEST(SessionCredentialTest, TheRequestsCredentialWinsOverTheStoredOneAndNoneIsOfferedTwice) {
    // Answers 200 with "req" or "conf" only for two fixed Authorization values; any other request
    // gets a 401 with a Basic challenge for realm "r", so a credential can be offered.
    LocalServer server([](const LocalServer::Received& in) -> LocalServer::Reply {
        auto auth = in.headers.count("authorization") ? in.headers.at("authorization") : "";
        if (auth == "Basic cmVxOnB3") return {200, "req", {}};
        if (auth == "Basic Y29uZjpwdw==") return {200, "conf", {}};
        return {401, "", {{"WWW-Authenticate", "Basic realm=\"r\""}}};
    });
    struct Case {
        std::optional<std::string> requestUser, storedUser;
        int status;
        std::size_t requestsSent;
    };
    // A first try goes out without credentials; a known credential adds one retry, and with none
    // known only one request is sent.
    const std::vector<Case> cases = {
        {"req", "conf", 200, 2},
        {std::nullopt, "conf", 200, 2},
        {std::nullopt, std::nullopt, 401, 1},
        {"wrong", std::nullopt, 401, 2},  // refused once, then not offered again
    };
    for (const auto& c : cases) {
        auto configuration = platform::URLSessionConfiguration::ephemeralSessionConfiguration();
        // A fresh credential store per case, so no credential carries over between cases.
        configuration.urlCredentialStorage = platform::URLCredentialStorage::create();
        if (c.storedUser)
            configuration.urlCredentialStorage->setDefaultCredential(
                std::make_shared<const platform::URLCredential>(*c.storedUser, "pw",
                                                                platform::URLCredential::Persistence::forSession),
                platform::URLProtectionSpace("127.0.0.1", server.port(), "http", "r",
                                             platform::NSURLAuthenticationMethodHTTPBasic));
        auto session = Session::create(configuration);
        auto before = server.received().size();
        auto request = session->request(server.url("/secret"));
        if (c.requestUser) request->authenticate(*c.requestUser, "pw");
        std::optional<DataResponse<std::optional<platform::Data>, HWError>> r;
        response(request, DispatchQueue::main(), [&](const auto& received) { r = received; });
        ASSERT_TRUE(waitUntil([&] { return r.has_value(); }));
        ASSERT_TRUE(r->response) << r->result.error().errorDescription();
        EXPECT_EQ(r->response->statusCode(), c.status);
        if (c.status == 200) {
            // The expected body is the request's user when set, else the stored one; in the first
            // case that is "req" even though "conf" is stored.
            EXPECT_EQ(r->data->toString(), c.requestUser.value_or(*c.storedUser));
        }
        EXPECT_EQ(server.received().size() - before, c.requestsSent);
    }
}

TEST_F(SessionRequestTest, UploadsSendTheirBodyFromBytesOrAFileThatIsKept) {
    testing_support::TempDir temp;
    testing_support::writeFile(temp / "body.txt", "from a file");
    auto file = platform::URL::fileURL((temp / "body.txt").string(), false);
    auto session = Session::create(platform::URLSessionConfiguration::ephemeralSessionConfiguration());

    auto fromBytes = await(session->upload(platform::Data::fromString("from bytes"), server.url("/ok")));
    // The file is sent with PUT; the bytes upload uses the default method, which the server sees
    // as POST.
    auto fromFile = await(session->upload(file, server.url("/ok"), HTTPMethod::put));
    ASSERT_TRUE(fromBytes && fromFile);
    EXPECT_TRUE(fromBytes->result.isSuccess());
    EXPECT_TRUE(fromFile->result.isSuccess());
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].method + " " + received[0].body, "POST from bytes");
    EXPECT_EQ(received[1].method + " " + received[1].body, "PUT from a file");
    // The source file is still on disk after its upload.
    EXPECT_TRUE(std::filesystem::exists(file.path()));
}

TEST_F(SessionRequestTest, EncodableParametersAndMultipartFormsReachTheServerEncoded) {
    auto session = Session::create(platform::URLSessionConfiguration::ephemeralSessionConfiguration());
    using Form = std::map<std::string, std::string>;
    auto json = await(session->request(server.url("/ok"), HTTPMethod::post, AnyEncodable(Form{{"a", "1"}}),
                                       JSONParameterEncoder::default_()));
    auto query = await(session->request(server.url("/ok"), HTTPMethod::get, AnyEncodable(Form{{"q", "x y"}}),
                                        URLEncodedFormParameterEncoder::default_()));
    auto multipart = await(
        session->upload([](MultipartFormData& form) { form.append(platform::Data::fromString("part body"), "field"); },
                        server.url("/ok")));
    ASSERT_TRUE(json && query && multipart);
    auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    // The JSON encoder puts the body in the POST with a JSON content type; the form encoder on a
    // GET puts the parameters in the query, with the space encoded as %20.
    EXPECT_EQ(received[0].body, R"({"a":"1"})");
    EXPECT_EQ(received[0].headers["content-type"], "application/json");
    EXPECT_EQ(received[1].path, "/ok?q=x%20y");
    // rfind from position 0 is a prefix test; the boundary changes from run to run, so only the
    // start is compared.
    EXPECT_EQ(received[2].headers["content-type"].rfind("multipart/form-data; boundary=", 0), 0u);
    // The multipart body must hold the field's name header, a blank line, and then the part's
    // bytes.
    EXPECT_NE(received[2].body.find("name=\"field\"\r\n\r\npart body"), std::string::npos) << received[2].body;
}

TEST_F(SessionRequestTest, ADownloadFromResumeDataSkipsAdaptation) {
    std::atomic<int> adapted{0};
    auto session =
        Session::create(platform::URLSessionConfiguration::ephemeralSessionConfiguration(), nullptr, nullptr, true,
                        nullptr, nullptr, adapter([&](const URLRequest& r, const SessionPtr&, AdaptCompletion done) {
                            ++adapted;
                            done(platform::Result<URLRequest>::success(r));
                        }));
    // Bytes that are not valid resume data; the test checks only that adaptation never ran,
    // whatever the download's outcome.
    auto request = session->download(platform::Data::fromString("not resume data"));
    std::atomic<bool> done{false};
    request->onFinish([&] { done = true; });
    request->resume();
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_EQ(adapted.load(), 0);
    // An empty requests() shows no URL request was produced for this download.
    EXPECT_TRUE(request->requests().empty());
}

}  // namespace
