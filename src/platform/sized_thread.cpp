/*
 * Runs one job on a joined POSIX thread whose stack size is set through thread attributes, and
 * carries any exception the job throws back to the caller through a ThreadJob that both threads
 * use.
 */
#include "platform/sized_thread.h"

#include <cstring>
#include <exception>
#include <pthread.h>

namespace dovoz {

namespace {

struct ThreadJob {
    std::function<void()> job;
    std::exception_ptr failure;
};

void* run_job(void* data)
{
    auto* job = static_cast<ThreadJob*>(data);
    // An exception must not cross the thread's edge; it is rethrown by the waiter.
    try {
        job->job();
    } catch (...) {
        job->failure = std::current_exception();
    }
    return nullptr;
}

} // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job)
{
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0)
        return Error(std::string("Cannot prepare the start-up thread: ") + std::strerror(error));
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread {};
    // Lives in this stack frame, so the join below must finish before the function returns; the
    // new thread reads and writes it until then.
    ThreadJob data { std::move(job), nullptr };
    if (error == 0)
        error = pthread_create(&thread, &attributes, run_job, &data);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return Error(std::string("Cannot start the start-up thread: ") + std::strerror(error));
    pthread_join(thread, nullptr);
    if (data.failure)
        std::rethrow_exception(data.failure);
    return {};
}

} // namespace dovoz
