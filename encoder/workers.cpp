// The writer's helper threads: started once, kept for the process, shared by every loop. Loops may
// nest (frames at once, each spreading its cells), so whoever opens a loop works on it too and
// waits only for the iterations other threads are running; no thread ever waits on one that
// waits on it.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "encoder/enc_internal.h"

namespace enc {
namespace {

// Loops come in quick runs within a frame: a thread out of work looks again for this long before
// it sleeps, so that the next loop starts without waiting for threads to be woken.
constexpr std::chrono::microseconds kLookAgain{200};

struct Loop {
  const std::function<void(size_t)>* body = nullptr;
  size_t n = 0;
  std::atomic<size_t> next{0};
  std::atomic<int> helpers{0};  // helper threads working on it now (changed under the lock)
  int room = 0;                 // helpers it may still take
};

struct Pool {
  std::mutex lock;
  std::condition_variable work;   // a loop was opened
  std::condition_variable idle;   // a helper left a loop
  std::vector<Loop*> open;        // loops with iterations not yet taken, innermost last
  std::atomic<uint64_t> opened{0};
  std::vector<std::thread> threads;
};

Pool& ThePool() {
  // Never destroyed: helpers sleep until the process ends.
  static Pool* pool = new Pool;
  return *pool;
}

void RunIterations(Loop& loop) {
  for (size_t i = loop.next++; i < loop.n; i = loop.next++) (*loop.body)(i);
}

// The innermost loop that may take a helper and has iterations left; under the lock.
Loop* Find(Pool& pool) {
  for (auto it = pool.open.rbegin(); it != pool.open.rend(); ++it) {
    if ((*it)->room > 0 && (*it)->next.load() < (*it)->n) return *it;
  }
  return nullptr;
}

template <class Done>
void LookAgain(Done&& done) {
  const auto until = std::chrono::steady_clock::now() + kLookAgain;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

void Helper(Pool& pool) {
  std::unique_lock<std::mutex> held(pool.lock);
  for (;;) {
    Loop* loop = Find(pool);
    if (loop == nullptr) {
      const uint64_t seen = pool.opened.load();
      held.unlock();
      LookAgain([&] { return pool.opened.load() != seen; });
      held.lock();
      pool.work.wait(held, [&] { return (loop = Find(pool)) != nullptr; });
    }
    --loop->room;
    ++loop->helpers;
    held.unlock();
    RunIterations(*loop);
    held.lock();
    if (--loop->helpers == 0) pool.idle.notify_all();
  }
}

}  // namespace

void RunParallel(size_t n, int threads, const std::function<void(size_t)>& body) {
  Pool& pool = ThePool();
  Loop loop;
  loop.body = &body;
  loop.n = n;
  loop.room = std::min(threads, static_cast<int>(std::min<size_t>(n, 1024))) - 1;
  // Helpers take from room under the lock as soon as the loop is open, so the count to wake is
  // read before.
  const int wake = loop.room;
  {
    std::lock_guard<std::mutex> held(pool.lock);
    while (static_cast<int>(pool.threads.size()) < threads - 1) pool.threads.emplace_back(Helper, std::ref(pool));
    pool.open.push_back(&loop);
    ++pool.opened;
  }
  // The loop lives on this stack: whatever way this call ends (a body may throw), it is closed
  // and its helpers are waited for before it goes.
  struct Close {
    Pool& pool;
    Loop& loop;
    ~Close() {
      {
        std::lock_guard<std::mutex> held(pool.lock);
        std::erase(pool.open, &loop);
      }
      LookAgain([&] { return loop.helpers.load() == 0; });
      std::unique_lock<std::mutex> held(pool.lock);
      pool.idle.wait(held, [&] { return loop.helpers.load() == 0; });
    }
  } close{pool, loop};
  // Only as many helpers as the loop may take are woken.
  for (int k = 0; k < wake; ++k) pool.work.notify_one();
  RunIterations(loop);
}

}  // namespace enc
