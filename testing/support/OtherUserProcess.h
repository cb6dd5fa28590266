#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace testsupport {

// A task that a forked child runs as the other user (OtherUserListener::kUid), or as root for a task
// that takes other users' uids itself, for tests of what other users can do to a server of this one.
// The task tells the test when what it made is in place, and may keep it, or go on, until the test
// lets it go. Only root can drop to another user: see OtherUserListener::possible.
class OtherUserProcess {
public:
    // Whom the task runs as.
    enum class User { Other, Root };

    // The task's end of the child.
    class Child {
    public:
        Child(int release, int held) : _release(release), _held(held) {}
        // Tells the test that what the task made is in place.
        void hold();
        // Waits within the bound for the test to let go; true once it has, or has ended.
        bool letGoWithin(std::chrono::milliseconds bound);

    private:
        int _release;
        int _held;
    };

    // Runs in the child; true when it did what it was meant to.
    using Task = std::function<bool(Child& child)>;

    // Runs `work` in a child as the other user and waits for its end; false when the child could
    // not become that user or `work` failed.
    static bool runAsOtherUser(const std::function<bool()>& work);

    // Forks the child, which closes every descriptor it inherited but the standard ones; raises
    // std::runtime_error when that fails.
    explicit OtherUserProcess(const Task& task, User user = User::Other);
    // Lets the task go and ends the child.
    ~OtherUserProcess();
    OtherUserProcess(const OtherUserProcess&) = delete;
    OtherUserProcess& operator=(const OtherUserProcess&) = delete;

    // Waits within the bound until the task holds, or the child has ended; false when the bound
    // passed first.
    bool awaitHoldOrEnd(std::chrono::milliseconds bound);
    // Lets the task go, if it holds, and waits for the child to end (killing it past a bound); true
    // when it became the user and its task returned true.
    bool finish();

private:
    pid_t _child = -1;
    int _release = -1;      // closing it lets the child go
    int _held = -1;         // a byte when the task holds, the end when the child ends
    bool _reached = false;  // the task held, or the child ended
    bool _succeeded = false;
};

}  // namespace testsupport
