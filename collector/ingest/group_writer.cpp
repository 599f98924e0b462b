#include "collector/ingest/group_writer.h"

#include <iterator>
#include <vector>

#include "collector/store/write_group.h"

namespace userstat_collector {

group_writer::group_writer(std::string where, double window_ms, log_function log)
    : where_(std::move(where)),
      window_(static_cast<long>(window_ms * 1000)),
      log_(std::move(log)),
      thread_([this] { run(); }),
      answer_thread_([this] { answer_groups(); }) {}

group_writer::~group_writer() { stop(); }

void group_writer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    arrived_.notify_all();
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard<std::mutex> lock(answers_mutex_);
        writer_ended_ = true;
    }
    answers_ready_.notify_all();
    if (answer_thread_.joinable()) answer_thread_.join();
}

void group_writer::store(std::shared_ptr<const prepared_document> document, completion done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            queue_.push_back({std::move(document), std::move(done)});
            done = nullptr;
        }
    }
    if (done) return done(store_status::unavailable);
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

database& group_writer::open_store() {
    if (!db_) {
        db_ = open_database(where_);
        db_->checkpoint_apart();
    }
    return *db_;
}

void group_writer::run_task(std::unique_lock<std::mutex>& lock) {
    task work = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    bool again = false;
    try {
        again = work(open_store());
    } catch (const store_unavailable& fault) {
        db_.reset();
        log_(std::string("store unavailable: ") + fault.what());
    } catch (const std::exception& fault) {
        log_(std::string("store housekeeping failed: ") + fault.what());
    }
    lock.lock();
    if (again) tasks_.push_back(std::move(work));
}

void group_writer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        arrived_.wait(lock, [&] { return stopping_ || !queue_.empty() || !tasks_.empty(); });
        if (!stopping_ && !tasks_.empty()) {
            run_task(lock);
            if (queue_.empty()) continue;
        }
        if (queue_.empty()) return;  // stopping, and everything is answered
        // Gather: what arrives within the window joins this group.
        if (!stopping_) arrived_.wait_for(lock, window_, [&] { return stopping_ || queue_.size() >= 2000; });
        std::vector<pending> group(std::make_move_iterator(queue_.begin()),
                                   std::make_move_iterator(queue_.end()));
        queue_.clear();
        lock.unlock();

        std::vector<const prepared_document*> documents;
        documents.reserve(group.size());
        for (const pending& p : group) documents.push_back(p.document.get());
        store_status status = store_status::stored;
        std::vector<document_result> each;
        try {
            write_group(open_store(), documents);
        } catch (const store_unavailable& fault) {
            status = store_status::unavailable;
            db_.reset();  // reconnect or reopen for the next group
            log_(std::string("store unavailable: ") + fault.what());
        } catch (const std::exception& fault) {
            status = store_status::failed;
            if (db_) {
                log_(std::string("store refused a group, writing it one by one: ") + fault.what());
                each = write_each(*db_, documents);
            } else {
                log_(std::string("store failed: ") + fault.what());
            }
            bool down = false;
            for (const document_result& result : each) {
                if (result.outcome == write_outcome::refused) log_("store refused a document: " + result.why);
                if (result.outcome == write_outcome::unavailable) down = true;
            }
            if (down) log_("store unavailable: " + each.back().why);
            if (each.empty() || down) db_.reset();
        }

        {
            std::lock_guard<std::mutex> answers_lock(answers_mutex_);
            if (each.empty()) {
                answers_.emplace_back(std::move(group), status);
            } else {
                // Answered apart, so that only the documents at fault fail.
                std::vector<pending> by_outcome[3];
                for (std::size_t i = 0; i < group.size(); ++i)
                    by_outcome[static_cast<int>(each[i].outcome)].push_back(std::move(group[i]));
                const store_status statuses[] = {store_status::stored, store_status::failed,
                                                 store_status::unavailable};
                for (int outcome = 0; outcome < 3; ++outcome)
                    if (!by_outcome[outcome].empty())
                        answers_.emplace_back(std::move(by_outcome[outcome]), statuses[outcome]);
            }
        }
        answers_ready_.notify_one();
        lock.lock();
    }
}

void group_writer::answer_groups() {
    std::unique_lock<std::mutex> lock(answers_mutex_);
    for (;;) {
        answers_ready_.wait(lock, [&] { return writer_ended_ || !answers_.empty(); });
        if (answers_.empty()) return;  // the writer has ended and every group is answered
        auto [group, status] = std::move(answers_.front());
        answers_.pop_front();
        lock.unlock();
        for (pending& p : group) p.done(status);
        group.clear();  // the documents go before the lock is taken again
        lock.lock();
    }
}

}  // namespace userstat_collector
