/*
 * Stores documents in groups and answers them through three threads in a row. store() queues a
 * document under mutex_; the writer thread gathers the queue into a group, commits it and hands it
 * to the sync thread, which makes commits durable and passes them to the answer thread, which
 * calls the completions. Groups that failed, or that come with no sync, skip the sync thread. The
 * writer alone opens and drops the store, and between groups it also counts and runs housekeeping.
 * stop() ends each thread before the one it feeds.
 */
#include "collector/ingest/group_writer.h"

#include <pthread.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "collector/log.h"
#include "collector/metrics/metrics.h"
#include "collector/store/count_follower.h"
#include "collector/store/write_group.h"

namespace userstat_collector {
namespace {

// A store not reached at the start is tried again after these pauses, each
// twice the one before: soon for a server that is just starting, and no
// more than twice a minute for one that is down.
constexpr std::chrono::seconds first_pause{1};
constexpr std::chrono::seconds longest_pause{30};

// The follower counts at most this often while documents come, so that each
// batch holds the documents of many groups; a failed batch is tried again
// after a second.
constexpr std::chrono::milliseconds count_pause{100};
constexpr std::chrono::seconds count_retry{1};
constexpr std::size_t count_batch_documents = 2000;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `work` on the writer's store once `opened` has it, or answers why not.
template <class Work>
auto run_on(store_outcome<database*> opened, Work work) -> decltype(work(std::declval<database&>())) {
    // A store that did not open passes its fault on as the result, so callers handle a failed open
    // and failed work in one place.
    if (!opened) return opened.fault();
    return work(**opened.value);
}

void count_stored(const group_result& written, const std::vector<const prepared_document*>& documents) {
    metrics().documents_stored.add(written.new_documents);
    metrics().repeats.add(written.repeats);
    for (const prepared_document* document : documents)
        if (!document->parse_error.empty()) metrics().bodies_not_json.add();
}

}  // namespace

group_writer::group_writer(std::string where, double window_ms, log_function log, bool reached, layout fields)
    : where_(std::move(where)),
      fields_(std::move(fields)),
      window_(static_cast<long>(window_ms * 1000)),
      log_(std::move(log)),
      reached_(reached),
      next_attempt_((std::chrono::steady_clock::now() + first_pause).time_since_epoch().count()),
      // Named for top -H and perf, where the writer's share of the work shows.
      thread_([this] {
          pthread_setname_np(pthread_self(), "store-writer");
          run();
      }),
      sync_thread_([this] {
          pthread_setname_np(pthread_self(), "store-sync");
          sync_groups();
      }),
      answer_thread_([this] {
          pthread_setname_np(pthread_self(), "store-answers");
          answer_groups();
      }) {}

group_writer::~group_writer() { stop(); }

// Each thread is joined before the next is told that its input has ended; otherwise a later one
// could leave with an empty queue while a group was still on its way, and that group's completions
// would never run. The joinable() checks let the destructor call this again after an explicit
// stop().
void group_writer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    arrived_.notify_all();
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard<std::mutex> lock(sync_mutex_);
        commits_ended_ = true;
    }
    sync_ready_.notify_all();
    if (sync_thread_.joinable()) sync_thread_.join();
    {
        std::lock_guard<std::mutex> lock(answers_mutex_);
        writer_ended_ = true;
    }
    answers_ready_.notify_all();
    if (answer_thread_.joinable()) answer_thread_.join();
}

// A document that is not queued is answered here, on the caller's thread; a queued one is answered
// later from the answer thread.
void group_writer::store(std::shared_ptr<const prepared_document> document, completion done) {
    store_status refused = store_status::unavailable;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_ && reached_) {
            queue_.push_back({std::move(document), std::move(done)});
            // A moved-from callable may still test as set, so it is cleared by hand: the test
            // below means "not queued".
            done = nullptr;
        } else if (!stopping_) {
            refused = store_status::not_reached;
        }
    }
    // Called after the lock is released, so a completion may call back into the writer.
    if (done) return done(refused);
    arrived_.notify_one();
}

void group_writer::maintain(task work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(work));
    }
    arrived_.notify_one();
}

// Runs on the writer thread only, which is why db_ and sync_ need no lock. The pointer belongs to
// db_ and is good until the next db_.reset().
store_outcome<database*> group_writer::open_store() {
    if (!db_) {
        store_outcome<writer_store> opened = open_writer_store(where_, fields_);
        if (!opened) return opened.fault();
        db_ = std::move(opened.value->db);
        sync_ = std::move(opened.value->sync);
    }
    return db_.get();
}

void group_writer::note_failure(const store_failure& fault, const std::string& doing,
                                const std::string& then) {
    // Only a lost store is dropped, to be reopened by the next open_store(); after any other fault
    // the connection stays in use.
    if (fault.kind == store_fault::unavailable) {
        db_.reset();
        log_("store unavailable: " + fault.why + then);
    } else {
        log_(doing + " failed: " + fault.why + then);
    }
}

// Takes and returns with the lock held, but works without it, so that store() is not blocked
// meanwhile. A task that returns true goes to the back of the queue to run again; one that returns
// false or fails is dropped.
void group_writer::run_task(std::unique_lock<std::mutex>& lock) {
    task work = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    store_outcome<bool> again = run_on(open_store(), work);
    if (!again) note_failure(again.fault(), "store housekeeping");
    lock.lock();
    if (again && *again.value) tasks_.push_back(std::move(work));
}

// With 2.3 s left this gives 3 + 1 = 4; an attempt already due or under way gives 1, never 0,
// since 0 means reached.
int group_writer::seconds_until_reached() const {
    if (reached_) return 0;
    auto left = std::chrono::steady_clock::duration(next_attempt_.load()) -
                std::chrono::steady_clock::now().time_since_epoch();
    // Whole seconds, rounded up, and one more for the attempt itself.
    auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    return static_cast<int>(std::max<decltype(seconds)>(seconds, 0)) + 1;
}

// Returns true with the store open, or false when stop() came first. The lock is held on entry and
// on return, but not during an attempt, so store() can go on refusing documents at once.
bool group_writer::reach_store(std::unique_lock<std::mutex>& lock) {
    std::chrono::seconds pause = first_pause;
    for (int attempt = 2;; ++attempt) {  // the start made the first
        next_attempt_ = (std::chrono::steady_clock::now() + pause).time_since_epoch().count();
        if (arrived_.wait_for(lock, pause, [&] { return stopping_; })) return false;
        lock.unlock();
        store_outcome<database*> opened = open_store();
        lock.lock();
        if (opened) {
            reached_ = true;
            // Counting is due at once, since an earlier run may have left documents uncounted.
            counting_due_ = true;
            next_count_ = std::chrono::steady_clock::now();
            log_line(log_level::info,
                     "store reached on attempt " + std::to_string(attempt) + ": storing from now on");
            return true;
        }
        metrics().store_errors_of(store_error::unavailable).add();
        // The pauses run 1, 2, 4, 8, 16, and then 30, where doubling would give 32.
        pause = std::min(pause * 2, longest_pause);
        log_("store still unavailable on attempt " + std::to_string(attempt) + ": " + opened.error +
             "; trying again in " + std::to_string(pause.count()) + " s");
    }
}

// Needs the lock. After a count, a waiting group goes first, so a long backlog of counting and a
// steady stream of documents take turns.
bool group_writer::counting_now() const {
    return counting_due_ && std::chrono::steady_clock::now() >= next_count_ &&
           !(counted_last_ && !queue_.empty());
}

// Runs without the lock. It may drop db_ on a fault, so a caller must look at db_ again
// afterwards.
group_writer::count_turn group_writer::count_once() {
    store_outcome<count_result> counted =
        run_on(open_store(), [](database& db) { return count_batch(db, count_batch_documents); });
    if (!counted) {
        note_failure(counted.fault(), "counting the documents");
        return count_turn::failed;
    }
    metrics().uncounted_documents.set(counted.value->left);
    // Documents left that another collector holds claimed are its to count.
    return counted.value->left > 0 && counted.value->documents > 0 ? count_turn::more : count_turn::done;
}

// Sets when the next count may run: at once while a backlog remains, after a second on failure.
// When all is counted none is due, but next_count_ still moves on by count_pause, to hold back the
// count that the next group asks for.
void group_writer::counted(count_turn turn) {
    counted_last_ = true;
    counting_due_ = turn != count_turn::done;
    auto now = std::chrono::steady_clock::now();
    next_count_ = turn == count_turn::failed ? now + count_retry
                  : turn == count_turn::more ? now
                                             : now + count_pause;
}

void group_writer::drain_counts() {
    store_outcome<std::size_t> counted = run_on(open_store(), [](database& db) { return count_all(db); });
    if (counted)
        metrics().uncounted_documents.set(0);
    else
        note_failure(counted.fault(), "counting the documents", "; the next start counts what is left");
}

void group_writer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Leaving here strands no document, since store() queues none until the store is reached.
    if (!reached_ && !reach_store(lock)) return;
    for (;;) {
        auto woken = [&] { return stopping_ || !queue_.empty() || !tasks_.empty(); };
        if (counting_due_)
            arrived_.wait_until(lock, next_count_, woken);
        else
            arrived_.wait(lock, woken);
        // While stopping, counts and tasks are skipped: the queued documents go first, and
        // drain_counts() does the counting at the end.
        if (!stopping_ && counting_now()) {
            lock.unlock();
            count_turn turn = count_once();
            lock.lock();
            counted(turn);
            continue;
        }
        // One task a turn, and then the queue is looked at again, so a task that keeps asking to
        // be repeated cannot hold up the documents.
        if (!stopping_ && !tasks_.empty()) {
            run_task(lock);
            if (queue_.empty()) continue;
        }
        if (queue_.empty()) {
            // Woken by the clock or after a task with nothing to store: back to waiting.
            if (!stopping_) continue;
            // Stopping, and every group is committed: what they stored is
            // counted before the writer ends.
            lock.unlock();
            drain_counts();
            return;
        }
        // Gather: what arrives within the window joins this group.
        if (!stopping_) arrived_.wait_for(lock, window_, [&] { return stopping_ || queue_.size() >= 2000; });
        // Takes the whole queue: 2000 waiting documents end the gathering early but do not cap the
        // group.
        std::vector<pending> group(std::make_move_iterator(queue_.begin()),
                                   std::make_move_iterator(queue_.end()));
        queue_.clear();
        lock.unlock();

        // Borrowed pointers: group owns the documents and must stay whole until the counts below
        // are done.
        std::vector<const prepared_document*> documents;
        documents.reserve(group.size());
        for (const pending& p : group) documents.push_back(p.document.get());
        metrics().group_posts.observe(static_cast<double>(group.size()));
        store_status status = store_status::stored;
        bool stored_any = false;
        // Stays empty while the group stands or falls as one; otherwise it holds one result per
        // document, in the group's order, which the indexing below relies on.
        std::vector<store_outcome<group_result>> each;
        std::shared_ptr<commit_sync> sync;  // the store's this group is committed to
        auto started = std::chrono::steady_clock::now();
        store_outcome<group_result> written = run_on(open_store(), [&](database& db) {
            // Read only here, once open_store() has run, because a reopened store brings a new
            // sync. The copy keeps it alive if the store is dropped before the group is synced.
            sync = sync_;
            // Started again so that the time to open the store is not counted as commit time.
            started = std::chrono::steady_clock::now();
            return write_group(db, documents);
        });
        if (written) {
            metrics().commit_seconds.observe(seconds_since(started));
            count_stored(*written.value, documents);
            stored_any = true;
        } else if (written.unavailable()) {
            status = store_status::unavailable;
            metrics().store_errors_of(store_error::unavailable).add();
            db_.reset();  // reconnect or reopen for the next group
            log_("store unavailable: " + written.error);
        } else {
            status = store_status::failed;
            // Without db_ it was the opening that failed, so there is nothing to write the
            // documents to and the whole group fails.
            if (db_) {
                log_("store refused a group, writing it one by one: " + written.error);
                each = write_each(*db_, documents);
            } else {
                metrics().store_errors_of(store_error::failed).add();
                log_("store failed: " + written.error);
            }
            bool down = false;
            for (std::size_t i = 0; i < each.size(); ++i) {
                const store_outcome<group_result>& result = each[i];
                if (result) {
                    count_stored(*result.value, {documents[i]});
                    stored_any = true;
                } else if (result.unavailable()) {
                    // Noted once for the group, so that a lost store adds one error and one log
                    // line rather than one per document.
                    down = true;
                } else {
                    metrics().store_errors_of(store_error::refused).add();
                    log_("store refused a document: " + result.error);
                }
            }
            if (down) {
                metrics().store_errors_of(store_error::unavailable).add();
                log_("store unavailable: " + each.back().error);
            }
            if (each.empty() || down) db_.reset();
        }

        // A writer with nothing waiting counts the group before it is
        // answered, so that at rest a 200 means counted too; under load the
        // counts follow at most count_pause behind, in larger batches.
        std::optional<count_turn> turn;
        if (stored_any && db_) {
            lock.lock();
            const bool idle = queue_.empty();
            lock.unlock();
            if (idle) turn = count_once();
        }
        // Comes after the count, which may also have dropped the store. The group's own copy in
        // sync is unaffected.
        if (!db_) sync_.reset();
        if (each.empty()) {
            hand_over(std::move(group), status, sync);
        } else {
            // Answered apart, so that only the documents at fault fail.
            const store_status statuses[] = {store_status::stored, store_status::failed,
                                             store_status::unavailable};
            // Indexed like statuses. If the second of three documents is refused, slot 0 gets the
            // first and third, slot 1 the second, and slot 2 stays empty.
            std::vector<pending> by_status[3];
            for (std::size_t i = 0; i < group.size(); ++i)
                by_status[each[i] ? 0 : each[i].unavailable() ? 2 : 1].push_back(std::move(group[i]));
            for (int answer = 0; answer < 3; ++answer)
                if (!by_status[answer].empty())
                    hand_over(std::move(by_status[answer]), statuses[answer], sync);
        }
        lock.lock();
        if (turn) {
            counted(*turn);
        } else {
            // This turn went to a group, so a due count may go next even if documents wait.
            counted_last_ = false;
            if (stored_any && !counting_due_) {
                counting_due_ = true;
                // Keeps the pause after the last count: if that allows the next at 100 ms, a group
                // stored at 40 is counted at 100, and one stored at 250 at once.
                next_count_ = std::max(next_count_, std::chrono::steady_clock::now());
            }
        }
    }
}

void group_writer::hand_over(std::vector<pending> group, store_status status,
                             const std::shared_ptr<commit_sync>& sync) {
    // Only a stored group has something to make durable; without a sync its commit is answered as
    // it is.
    if (status != store_status::stored || !sync) return answer(std::move(group), status);
    {
        std::lock_guard<std::mutex> lock(sync_mutex_);
        unsynced_.push_back({std::move(group), sync});
    }
    sync_ready_.notify_one();
}

// Called from both the writer and the sync thread, so the order of answers is the order of arrival
// here, and a failed group may overtake an earlier stored one.
void group_writer::answer(std::vector<pending> group, store_status status) {
    {
        std::lock_guard<std::mutex> lock(answers_mutex_);
        answers_.emplace_back(std::move(group), status);
    }
    answers_ready_.notify_one();
}

void group_writer::sync_groups() {
    std::unique_lock<std::mutex> lock(sync_mutex_);
    for (;;) {
        sync_ready_.wait(lock, [&] { return commits_ended_ || !unsynced_.empty(); });
        if (unsynced_.empty()) return;  // the writer has ended and every group is synced
        // Everything committed so far: one sync covers all of it, and what
        // the writer commits meanwhile waits for the next.
        std::deque<committed> batch;
        batch.swap(unsynced_);
        lock.unlock();
        // Synced without the lock, so the writer can hand over further groups during a slow sync.
        make_durable(batch);
        lock.lock();
    }
}

// Syncs each store once, however many of its groups are in the batch: two groups of one store and
// one of its successor make two syncs. The raw pointers stay distinct because the batch holds
// every sync until it is cleared.
void group_writer::make_durable(std::deque<committed>& batch) {
    std::vector<std::pair<commit_sync*, bool>> synced;  // a store reopened meanwhile has a sync of its own
    for (committed& c : batch) {
        auto found = std::find_if(synced.begin(), synced.end(), [&](const std::pair<commit_sync*, bool>& s) {
            return s.first == c.sync.get();
        });
        if (found == synced.end()) {
            auto started = std::chrono::steady_clock::now();
            store_outcome<void> durable = c.sync->sync();
            if (durable)
                metrics().sync_seconds.observe(seconds_since(started));
            else
                log_("store unavailable: " + durable.error);
            found = synced.insert(synced.end(), {c.sync.get(), bool(durable)});
        }
        // A failed sync answers all of that store's groups in the batch as unavailable, although
        // they were committed.
        answer(std::move(c.group), found->second ? store_status::stored : store_status::unavailable);
    }
    batch.clear();  // the documents and the syncs go before the lock is taken again
}

void group_writer::answer_groups() {
    std::unique_lock<std::mutex> lock(answers_mutex_);
    for (;;) {
        answers_ready_.wait(lock, [&] { return writer_ended_ || !answers_.empty(); });
        if (answers_.empty()) return;  // the writer has ended and every group is answered
        // Moved into a pair of its own, so the entry can be popped and the lock released before
        // the completions run.
        auto [group, status] = std::move(answers_.front());
        answers_.pop_front();
        lock.unlock();
        // Completions run one after another on this thread: a slow one delays later answers, but
        // not the commits or syncs.
        for (pending& p : group) p.done(status);
        group.clear();  // the documents go before the lock is taken again
        lock.lock();
    }
}

}  // namespace userstat_collector
