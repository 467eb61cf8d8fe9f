#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The base of every worker thread. A thread is created suspended and frees itself after its
// termination handler ran; in the program the handler runs on the GUI thread (posted to the Qt
// event loop), inside a plug-in or the shell extension on the worker itself, since the host's GUI
// thread does not serve this module. Nobody touches a self-freeing thread after Resume except
// through its handler.
class TFPThread {
  public:
    using TNotifyEvent = std::function<void(TFPThread* sender)>;

    TFPThread();
    virtual ~TFPThread();
    TFPThread(const TFPThread&) = delete;
    TFPThread& operator=(const TFPThread&) = delete;

    void Resume();
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    // Joins a thread that does not free itself; the owner deletes it afterwards. On the GUI thread
    // the wait keeps serving the event loop (without user input), so a worker that synchronises
    // with the GUI thread still ends, and its termination handler has run when WaitFor returns.
    void WaitFor();

    bool FreeOnTerminate = true;
    TNotifyEvent OnTerminate;

    // Calls the termination handler with this thread as sender.
    virtual void CallOnTerminate();

    // Runs fn on the GUI thread and waits for it (directly where there is no GUI thread to go to).
    static void Synchronize(const std::function<void()>& fn);

    // Set by a plug-in or the shell extension at load: handlers then run on the worker.
    static void SetRunningInLibrary(bool inLibrary);
    static bool RunningInLibrary();

    // Program end: asks every running worker to stop, then waits for them (pumping messages on
    // the GUI thread) at most timeoutMs. True when none is left running.
    static void TerminateAll();
    static bool WaitForAll(int timeoutMs);
    static int RunningCount();

  protected:
    virtual void Execute() = 0;
    // Runs the handler as described above and frees a self-freeing thread. An override must end
    // by calling this one.
    virtual void DoTerminate();

  private:
    static void ThreadProc(TFPThread* self);
    static void Unregister(TFPThread* self);

    // Shared with the termination handler posted to the GUI thread: a thread that does not free
    // itself may be deleted by its owner before that handler runs, which then must not touch it.
    struct HandlerGuard {
        std::recursive_mutex m;
        bool alive = true;
    };

    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> ended_{false}; // set after DoTerminate, for threads that do not free themselves
    std::shared_ptr<HandlerGuard> guard_ = std::make_shared<HandlerGuard>();
    bool started_ = false;
};

// The declared base of the program's worker classes; they supply Execute.
class TSuspendedThread : public TFPThread {};

// Runs one method with one argument.
class TSimpleThread : public TFPThread {
  public:
    using TSimpleMethod = std::function<void(void* arg)>;
    TSimpleThread(bool createSuspended, void* arg, TSimpleMethod method);

  protected:
    void Execute() override;

  private:
    void* arg_;
    TSimpleMethod method_;
};

// A TSimpleThread that is always created suspended; RunAndWait drives it.
class TWaitThread : public TSimpleThread {
  public:
    TWaitThread(void* arg, TSimpleMethod method) : TSimpleThread(true, arg, std::move(method)) {}
};

// Runs the method on a new thread at once; the thread frees itself. The result must not be used
// once the method may have finished.
TSimpleThread* RunInThread(void* arg, TSimpleThread::TSimpleMethod method);

// Runs method at once on a worker of its own, as RunInThread does, but on a kept one: a worker
// that ran an earlier call waits a while (30 s) for the next before it ends, and takes it when it
// comes. Starting a thread, and what it then makes afresh (key schedules, compressors), costs more
// than a short network exchange, which a chat line is. Calls never wait for one another: a call
// made while every kept worker is busy starts a new one. WaitForAll (and so the program's end)
// ends the waits of the kept workers: they run nothing. An exception the method raises is logged.
void RunOnKeptThread(std::function<void()> method);
// Kept workers waiting for a call now.
int KeptWorkersWaiting();

// Runs the method on a TWaitThread and waits for its end; on the GUI thread the wait runs the event
// loop, so windows, timers and posted messages go on (callers must tolerate being re-entered).
// thread holds the worker while it runs and is cleared afterwards.
void RunAndWait(TWaitThread*& thread, void* arg, TSimpleThread::TSimpleMethod method);
// The same wait for a caller that needs no hold on the worker: on the GUI thread the method runs on
// a TWaitThread as above; on any other thread it runs at once on the calling thread, which would
// only have waited (a thread made per call costs more than a short network exchange).
void RunAndWait(void* arg, TSimpleThread::TSimpleMethod method);
