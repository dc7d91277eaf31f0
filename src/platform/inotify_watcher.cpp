/*
 * Watches folder trees through one inotify instance, one watch per folder. watch adds a top folder
 * and walks its subfolders; read_events drains the non-blocking descriptor, turns watch
 * descriptors back into paths through folders_, and adds watches for folders that appear. Paths
 * from one drain go into a single FsEvent, and errors become kError events in the same queue, so
 * their order is kept. next polls only when the queue is empty and hands out one event per call.
 * folders_ is held at budget_ entries.
 */
#include "platform/inotify_watcher.h"

#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <system_error>

#include "util/os_error.h"

namespace skrivo::platform {
namespace {

namespace fs = std::filesystem;

// IN_ONLYDIR makes a watch on anything but a folder fail with ENOTDIR, and IN_DONT_FOLLOW keeps a
// symlink from being followed.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_DONT_FOLLOW;

}  // namespace

Result<std::unique_ptr<RecursiveWatcher>> RecursiveWatcher::create(std::size_t folder_budget) {
  // IN_NONBLOCK lets read_events read until EAGAIN without blocking once the queue is drained.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Error{os_error_text(errno)};
  return std::unique_ptr<RecursiveWatcher>(new RecursiveWatcher(fd, folder_budget));
}

RecursiveWatcher::~RecursiveWatcher() {
  // Closing the instance releases every watch it holds.
  ::close(fd_);
}

Result<void> RecursiveWatcher::watch(const fs::path& folder) {
  if (folders_.size() >= budget_) return Error{"too many folders to watch"};
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
  if (wd < 0) return Error{os_error_text(errno)};
  // tops_ marks folders the caller named; only their own removal is reported as an error.
  tops_[wd] = true;
  folders_[wd] = folder;
  budget_reported_ = false;
  // root_watched is true because the watch was just added above, so add_tree does not add it
  // twice.
  add_tree(folder, /*root_watched=*/true, nullptr);
  return {};
}

bool RecursiveWatcher::add_one(const fs::path& folder) {
  if (folders_.size() >= budget_) {
    if (!budget_reported_) {
      budget_reported_ = true;
      push_error("too many folders to watch: " + std::to_string(budget_) +
                 " reached; folders below " + folder.string() + " are not watched");
    }
    return false;
  }
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
  if (wd < 0) {
    // Gone already, or not a folder any more: nothing to watch.
    if (errno != ENOENT && errno != ENOTDIR) {
      push_error("watching " + folder.string() + ": " + os_error_text(errno));
    }
    return false;
  }
  folders_[wd] = folder;
  return true;
}

void RecursiveWatcher::add_tree(const fs::path& root, bool root_watched,
                                std::vector<fs::path>* found) {
  // An explicit stack: the depth of a folder tree is not ours to choose.
  std::vector<fs::path> stack{root};
  bool skip_add = root_watched;
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    // A folder whose watch failed is not listed, so nothing below it is watched either.
    if (!skip_add && !add_one(folder)) continue;
    skip_add = false;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& entry = it->path();
      if (found != nullptr) found->push_back(entry);
      std::error_code type_ec;
      // Symlinked folders are not descended into, in line with IN_DONT_FOLLOW, which also keeps
      // link loops from being walked.
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) stack.push_back(entry);
    }
  }
}

void RecursiveWatcher::push_error(std::string text) {
  FsEvent event;
  event.kind = FsEvent::Kind::kError;
  event.error = std::move(text);
  queue_.push_back(std::move(event));
}

void RecursiveWatcher::read_events() {
  alignas(struct inotify_event) char buffer[64 * 1024];
  FsEvent change;
  auto flush = [&] {
    if (!change.paths.empty()) queue_.push_back(std::move(change));
    change = FsEvent{};
  };
  auto add_path = [&](fs::path path) {
    // Only a repeat of the last path is skipped: IN_MODIFY then IN_CLOSE_WRITE on one file give
    // one path.
    if (change.paths.empty() || change.paths.back() != path) change.paths.push_back(std::move(path));
  };
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN means the queue is drained, which is the normal way out of the loop.
      if (errno != EAGAIN) {
        flush();
        push_error("reading change notifications: " + os_error_text(errno));
      }
      break;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + at);
      // Each record is a header followed by ev->len name bytes, so the next one starts right after
      // them.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        flush();
        push_error("too many changes at once: some were lost");
        continue;
      }
      const auto found = folders_.find(ev->wd);
      if (found == folders_.end()) continue;
      // IN_IGNORED comes when a watch ends, as when its folder is deleted, so the mapping for that
      // descriptor is dropped.
      if (ev->mask & IN_IGNORED) {
        folders_.erase(found);
        tops_.erase(ev->wd);
        continue;
      }
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // The parent reports a subfolder's removal under its name; only a
        // top folder's own removal needs saying.
        if (tops_.count(ev->wd) != 0) {
          add_path(found->second);
          flush();
          push_error("watched folder removed: " + found->second.string());
        }
        continue;
      }
      fs::path path = ev->len > 0 ? found->second / ev->name : found->second;
      const bool new_folder = (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO));
      add_path(path);
      // Entries made in a new folder before its watch existed raise no events, so the walk reports
      // every entry it finds inside.
      if (new_folder) {
        budget_reported_ = false;
        std::vector<fs::path> inside;
        add_tree(path, /*root_watched=*/false, &inside);
        for (fs::path& p : inside) add_path(std::move(p));
      }
    }
  }
  flush();
}

std::optional<FsEvent> RecursiveWatcher::next(std::chrono::milliseconds timeout) {
  if (queue_.empty()) {
    struct pollfd p {};
    p.fd = fd_;
    p.events = POLLIN;
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready > 0) read_events();
  }
  // Empty after a poll timeout, or when a drain held only records that give no path.
  if (queue_.empty()) return std::nullopt;
  FsEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

}  // namespace skrivo::platform
