/*
 * Forks a child that runs a test's task and exits with 0 only when the task returned true. Over
 * one pipe the child writes a byte to say that it holds; the other the parent closes to let it go.
 * finish() does that closing, waits for the child to end and turns its exit status into the
 * result. The destructor calls it too, and a second call returns the stored result.
 */
#include "testing/support/OtherUserProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "testing/support/OtherUserListener.h"
#include "testing/support/childPipes.h"

namespace testsupport {

namespace {

// How long the child may take to end once let go, its task's work included when it never holds:
// generous, for a task that hangs.
constexpr std::chrono::minutes kEndBound{1};

[[noreturn]] void runAs(OtherUserProcess::User user, const OtherUserProcess::Task& task, int release,
                        int held) {
    closeAllBut(release, held);
    bool succeeded = false;
    // An exception must not leave this function: it would unwind into the child's copy of the test
    // program. It counts as failure instead.
    try {
        OtherUserProcess::Child child(release, held);
        const bool becameUser = user == OtherUserProcess::User::Root || OtherUserListener::becomeOtherUser();
        succeeded = becameUser && task(child);
    } catch (...) {
    }
    ::_exit(succeeded ? 0 : 1);
}

}  // namespace

void OtherUserProcess::Child::hold() {
    const char holding = 1;
    (void)!::write(_held, &holding, 1);
}

bool OtherUserProcess::Child::letGoWithin(std::chrono::milliseconds bound) {
    return endsWithin(_release, bound);
}

bool OtherUserProcess::runAsOtherUser(const std::function<bool()>& work) {
    OtherUserProcess other([&work](Child&) { return work(); });
    return other.finish();
}

OtherUserProcess::OtherUserProcess(const Task& task, User user) {
    const ChildPipes child =
        forkWithPipes([&task, user](int release, int held) { runAs(user, task, release, held); });
    _child = child.child;
    _release = child.control;
    _held = child.answers;
    if (_child < 0) {
        finish();
        throw std::runtime_error("cannot fork");
    }
}

OtherUserProcess::~OtherUserProcess() { finish(); }

bool OtherUserProcess::awaitHoldOrEnd(std::chrono::milliseconds bound) {
    // What came is left in the pipe: the end drains it.
    if (!_reached && _held >= 0) _reached = readableWithin(_held, bound);
    return _reached;
}

bool OtherUserProcess::finish() {
    if (_held < 0) return _succeeded;
    ::close(_release);
    if (_child > 0) {
        // The child's end of this pipe closes when it exits, which gives the wait a bound that
        // waitpid lacks.
        if (!endsWithin(_held, kEndBound)) ::kill(_child, SIGKILL);
        int status = 0;
        _succeeded = ::waitpid(_child, &status, 0) == _child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ::close(_held);
    _held = -1;
    return _succeeded;
}

}  // namespace testsupport
