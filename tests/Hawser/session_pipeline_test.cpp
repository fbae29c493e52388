// Pipeline and delegate-order rules that a real URL session cannot be made to show on
// demand: the order of a task's two end events, cancellation at each checkpoint,
// destruction and invalidation of the session, a request's state set before its task
// exists, and a cancel racing task creation. The end events are played by a scripted
// stand-in on the session's own delegate queue; those tasks are real but never resumed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "Hawser/ResponseHandlers.h"
#include "platform/runloop/Thread.h"
#include "session_support.h"

namespace {

using namespace session_test;
using platform::DispatchQueue;
using RawResponse = DataResponse<std::optional<platform::Data>, HWError>;

// Fixture for pipeline tests; quietSession builds each session with startRequestsImmediately false
// and the test's recording monitor, so no task runs unless a test resumes it or scripts its
// events.
class SessionPipelineTest : public SessionTeardownTest {
protected:
    // A session that never starts its requests, so the test decides every task event. Its
    // URL session ends their tasks only when the test lets go of it, and the test waits for
    // that as it ends.
    SessionPtr quietSession(std::shared_ptr<RecordingMonitor> monitor, RequestInterceptorPtr interceptor = nullptr) {
        // The fourth argument, false, keeps requests from starting on creation; the interceptor
        // goes in the seventh slot, the monitor list last, and every other slot is null.
        auto session =
            Session::create(platform::URLSessionConfiguration::ephemeralSessionConfiguration(), nullptr, nullptr, false,
                            nullptr, nullptr, std::move(interceptor), nullptr, nullptr, nullptr, {monitor});
        awaitAtTheEnd(session);
        return session;
    }
};

// Reads the request-task map inside a blocking rootQueue->sync, so the read is ordered with the
// session's own work on that queue; the count is a snapshot and may change once sync returns.
std::size_t mappedTasks(const SessionPtr& session) {
    return session->rootQueue->sync([&] { return session->requestTaskMap().count(); });
}

// Nothing listens on port 9 of the loopback; the task is never resumed anyway.
const char* const unusedURL = "http://127.0.0.1:9/never";

// Runs twice, first with the completion before the metrics and then the other way round; each pass
// gets a fresh session and monitor, so events from one order cannot leak into the other.
TEST_F(SessionPipelineTest, ATaskCompletesOnlyOnceItsMetricsHaveArrivedWhicheverComesFirst) {
    for (bool completionFirst : {true, false}) {
        auto monitor = std::make_shared<RecordingMonitor>();
        auto session = quietSession(monitor);
        ScriptedURLSession script(session);
        auto request = session->request(unusedURL);
        std::optional<RawResponse> received;
        response(request, DispatchQueue::main(), [&](const RawResponse& r) { received = r; });
        // The task is made asynchronously on the root queue, so the test polls for the map entry
        // before taking lastTask, which is null until a task exists.
        ASSERT_TRUE(waitUntil([&] { return mappedTasks(session) == 1; }));
        auto task = request->lastTask();

        if (completionFirst) {
            script.complete(task);
            // The checks below need the completion to have been handled, not just queued: one
            // completion is parked as waiting, and the task stays mapped until its metrics come.
            script.settle();
            // Held back: the request has not heard of the completion yet.
            EXPECT_EQ(session->rootQueue->sync([&] { return session->waitingCompletionCount(); }), 1u);
            EXPECT_EQ(mappedTasks(session), 1u);
            script.metrics(task);
        } else {
            script.metrics(task);
            // Metrics alone do not finish the request; the task stays mapped until the completion
            // follows.
            script.settle();
            EXPECT_EQ(mappedTasks(session), 1u);
            script.complete(task);
        }
        // The handler runs on main and sets received there; the loop flag is streamed so a failure
        // shows which order broke.
        ASSERT_TRUE(waitUntil([&] { return received.has_value(); })) << completionFirst;
        EXPECT_TRUE(received->result.isSuccess());
        // Once both events are in, the map entry and the parked completion are both gone.
        EXPECT_EQ(mappedTasks(session), 0u);
        EXPECT_EQ(session->rootQueue->sync([&] { return session->waitingCompletionCount(); }), 0u);
        // The test waits for "finish" before reading events, because monitor events reach the
        // monitor on queues of their own, possibly after the response handler has already run.
        ASSERT_TRUE(waitUntil([&] { return monitor->saw("finish"); }));
        auto events = monitor->events();
        auto metricsAt = std::find(events.begin(), events.end(), "metrics");
        auto completeAt = std::find(events.begin(), events.end(), "complete");
        ASSERT_NE(completeAt, events.end());
        // If "metrics" were missing, metricsAt would equal events.end(), which lies after the
        // found completeAt, so this check also requires that metrics were reported.
        EXPECT_LT(metricsAt, completeAt) << completionFirst;
    }
}

// A latch the test opens from its own thread.
class Gate {
public:
    // The flag is set under the mutex before notifying, so a waiter cannot miss the wake-up
    // between its predicate check and its sleep.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        ready_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate absorbs spurious wake-ups and returns at once if open() already ran.
        ready_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool open_ = false;
};

TEST_F(SessionPipelineTest, ACancelledRequestStopsAtTheNextCheckpointWithoutATask) {
    // The three checkpoints, in the order the pipeline reaches them; each case's booleans say
    // which request events the monitor should have seen before the cancel stopped the pipeline.
    enum class When { beforeRegistration, whileBuildingTheURLRequest, beforeTaskCreation };
    struct Case {
        When when;
        bool initialRequestReported, finalRequestReported;
    };
    // Cancelling before registration reports nothing; cancelling while the URL request is built
    // still reports the initial request but not the final one; cancelling in the adapter reports
    // both, yet no task is made.
    const std::vector<Case> cases = {
        {When::beforeRegistration, false, false},
        {When::whileBuildingTheURLRequest, true, false},
        {When::beforeTaskCreation, true, true},
    };
    for (const auto& c : cases) {
        auto monitor = std::make_shared<RecordingMonitor>();
        // target is assigned under the mutex, and cancelTarget takes the same mutex, so a callback
        // that runs on another queue before request() returns waits until target is set instead of
        // reading a null pointer.
        std::shared_ptr<Request> target;
        std::mutex mutex;
        auto cancelTarget = [&] {
            std::lock_guard lock(mutex);
            target->cancel();
        };
        // The adapter runs after the URL request is built and before task creation.
        auto cancellingAdapter = adapter([&](const URLRequest& r, const SessionPtr&, AdaptCompletion completion) {
            if (c.when == When::beforeTaskCreation) cancelTarget();
            // The unchanged request is still passed on after the cancel, so the pipeline itself
            // must notice the cancellation.
            completion(platform::Result<URLRequest>::success(r));
        });
        auto session = quietSession(monitor, cancellingAdapter);
        Gate gate;
        // Blocks the root queue until the gate opens, so registration cannot happen before the
        // cancel below; the gate is opened only after cancel() returns.
        if (c.when == When::beforeRegistration) session->rootQueue->async([&] { gate.wait(); });
        {
            std::lock_guard lock(mutex);
            target = session->request(unusedURL, HTTPMethod::get, std::nullopt, URLEncoding::default_(), std::nullopt,
                                      nullptr, [&](URLRequest&) {
                                          if (c.when == When::whileBuildingTheURLRequest) cancelTarget();
                                      });
        }
        if (c.when == When::beforeRegistration) {
            // No lock is needed here because target is already set, and the root queue is still
            // blocked, so this cancel comes before registration.
            target->cancel();
            gate.open();
        }
        std::optional<RawResponse> received;
        // The handler is attached after the cancel and still receives the failed result.
        response(std::static_pointer_cast<DataRequest>(target), DispatchQueue::main(),
                 [&](const RawResponse& r) { received = r; });
        ASSERT_TRUE(waitUntil([&] { return received.has_value(); }));
        EXPECT_TRUE(received->result.isFailure());
        EXPECT_TRUE(target->isCancelled());
        EXPECT_EQ(target->lastTask(), nullptr);
        EXPECT_EQ(mappedTasks(session), 0u);
        // Events travel root queue -> composite monitor's queue -> the monitor's queue.
        drain(session->rootQueue);
        drain(session->eventMonitor->queue());
        drain(monitor->queue());
        EXPECT_TRUE(monitor->saw("finish"));
        EXPECT_EQ(monitor->saw("initialURLRequest"), c.initialRequestReported) << static_cast<int>(c.when);
        EXPECT_EQ(monitor->saw("urlRequest"), c.finalRequestReported) << static_cast<int>(c.when);
        // At none of the checkpoints does the monitor see a task event.
        EXPECT_FALSE(monitor->saw("task"));
    }
}

TEST_F(SessionPipelineTest, CancelAllRequestsCancelsEveryLiveRequestThenCallsBackOnTheGivenQueue) {
    auto session = quietSession(std::make_shared<RecordingMonitor>());
    auto first = session->request(unusedURL);
    auto second = session->request(unusedURL);
    // Both requests must be mapped to tasks first, so cancelAllRequests acts on live requests
    // rather than on ones still in the pipeline.
    ASSERT_TRUE(waitUntil([&] { return mappedTasks(session) == 2; }));
    bool calledOnMain = false, called = false;
    session->cancelAllRequests(DispatchQueue::main(), [&] {
        // isMainThread is read inside the callback, so it records the thread the completion
        // actually ran on.
        calledOnMain = platform::Thread::isMainThread();
        called = true;
    });
    ASSERT_TRUE(waitUntil([&] { return called; }));
    EXPECT_TRUE(calledOnMain);
    EXPECT_TRUE(first->isCancelled());
    EXPECT_TRUE(second->isCancelled());

    // With nothing live the completion still comes, and never inline.
    auto idle = quietSession(std::make_shared<RecordingMonitor>());
    bool idleCalled = false;
    idle->cancelAllRequests(DispatchQueue::main(), [&] { idleCalled = true; });
    // The flag is read before any wait, so a completion run synchronously inside cancelAllRequests
    // would fail this check.
    EXPECT_FALSE(idleCalled);
    EXPECT_TRUE(waitUntil([&] { return idleCalled; }));
}

TEST_F(SessionPipelineTest, DestroyingTheSessionFinishesRequestsThatOwnATask) {
    auto monitor = std::make_shared<RecordingMonitor>();
    auto session = quietSession(monitor);
    auto request = session->request(unusedURL);
    std::optional<RawResponse> received;
    response(request, DispatchQueue::main(), [&](const RawResponse& r) { received = r; });
    ASSERT_TRUE(waitUntil([&] { return mappedTasks(session) == 1; }));
    std::weak_ptr<Session> weak = session;
    // The weak pointer expiring right after reset() shows that neither the request nor its pending
    // handler keeps the session alive.
    session.reset();
    EXPECT_TRUE(weak.expired());
    ASSERT_TRUE(waitUntil([&] { return received.has_value(); }));
    ASSERT_TRUE(received->result.isFailure());
    // The failure must be the session-deinitialized case; caseName is streamed so any other case
    // is named.
    EXPECT_TRUE(received->result.error().isSessionDeinitializedError()) << received->result.error().caseName();
}

TEST_F(SessionPipelineTest, AnInvalidatedURLSessionFailsEveryMappedRequest) {
    auto session = quietSession(std::make_shared<RecordingMonitor>());
    ScriptedURLSession script(session);
    // Each slot is captured by reference in its own handler, and the vector is never resized, so
    // those references stay valid.
    std::vector<std::optional<RawResponse>> received(2);
    for (auto& slot : received)
        response(session->request(unusedURL), DispatchQueue::main(), [&slot](const RawResponse& r) { slot = r; });
    ASSERT_TRUE(waitUntil([&] { return mappedTasks(session) == 2; }));
    // The scripted invalidation carries ECONNRESET, which each request's SessionInvalidated error
    // must wrap.
    script.invalidate(platform::posixError(ECONNRESET, "gone"));
    ASSERT_TRUE(waitUntil([&] { return received[0] && received[1]; }));
    for (const auto& r : received) {
        const auto* invalidated = r->result.error().as<HWError::SessionInvalidated>();
        ASSERT_NE(invalidated, nullptr) << r->result.error().caseName();
        EXPECT_EQ(invalidated->error->code(), ECONNRESET);
    }
}

}  // namespace

TEST_F(SessionPipelineTest, ARequestResumedOrSuspendedBeforeItsTaskExistsGetsATaskInThatState) {
    LocalServer server;  // "/hold" keeps its answer back, so a running task stays running
    struct Case {
        Request::State state;
        platform::URLSessionTask::State taskState;
        int requestsServed;
    };
    // A resumed request should get a running task that the server sees once; a suspended one
    // should get a suspended task and send nothing.
    for (const Case& c : {Case{Request::State::resumed, platform::URLSessionTask::State::running, 1},
                          Case{Request::State::suspended, platform::URLSessionTask::State::suspended, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.state));
        std::shared_ptr<Request> target;
        std::mutex mutex;
        // The adapter runs after the URL request is built and before task creation.
        auto settingState = adapter([&](const URLRequest& r, const SessionPtr&, AdaptCompletion completion) {
            {
                std::lock_guard lock(mutex);
                if (c.state == Request::State::resumed) target->resume();
                else target->suspend();
            }
            completion(platform::Result<URLRequest>::success(r));
        });
        // quietSession keeps startRequestsImmediately false, so only the adapter's resume or
        // suspend decides whether the task starts.
        auto session = quietSession(std::make_shared<RecordingMonitor>(), settingState);
        // Taken before the request so that counts left over from an earlier case are ignored.
        const int servedBefore = server.requestCount();
        {
            std::lock_guard lock(mutex);
            target = session->request(server.url("/hold"));
        }
        ASSERT_TRUE(waitUntil([&] { return mappedTasks(session) == 1; }));
        // Draining after the task is mapped lets any state change queued on the root queue land
        // before the states are read.
        drain(session->rootQueue);
        EXPECT_EQ(target->state(), c.state);
        EXPECT_EQ(target->lastTask()->state(), c.taskState);
        if (c.requestsServed > 0) {
            // A running task reaches the server, so the test polls for the count to rise; a
            // suspended one must leave the count unchanged, which is checked once without waiting.
            EXPECT_TRUE(waitUntil([&] { return server.requestCount() > servedBefore; }));
        } else {
            EXPECT_EQ(server.requestCount(), servedBefore);
        }
        // Cancelled so that the running task, whose answer the server holds back, does not outlive
        // the case.
        target->cancel();
    }
}

TEST_F(SessionPipelineTest, ACancelRacingTaskCreationIsNeverUndone) {
    LocalServer server;  // an undone cancel would leave a "/hold" task running for ever
    // Built directly instead of through quietSession, so it has no monitor and no interceptor.
    auto session = Session::create(platform::URLSessionConfiguration::ephemeralSessionConfiguration(), nullptr, nullptr,
                                   /*startRequestsImmediately=*/false);
    awaitAtTheEnd(session);
    // Fifty rounds give cancel() on the second thread and resume() on this one many chances to
    // land in either order.
    for (int round = 0; round < 50; ++round) {
        auto request = std::static_pointer_cast<DataRequest>(session->request(server.url("/hold")));
        std::optional<RawResponse> received;
        response(request, DispatchQueue::main(), [&](const RawResponse& r) { received = r; });
        // The request is captured by value, so the thread holds its own reference.
        std::thread canceller([request] { request->cancel(); });
        request->resume();
        canceller.join();
        ASSERT_TRUE(waitUntil([&] { return received.has_value(); })) << "round " << round;
        EXPECT_TRUE(request->isCancelled()) << "round " << round;
        ASSERT_TRUE(received->result.isFailure());
        EXPECT_TRUE(received->result.error().isExplicitlyCancelledError()) << "round " << round;
        // Whether a task exists depends on which call won; if one was made, it must not be
        // running.
        if (auto task = request->lastTask()) {
            EXPECT_NE(task->state(), platform::URLSessionTask::State::running) << "round " << round;
        }
    }
}
