#include "qt_shell/registry.h"

#include <algorithm>
#include <utility>

namespace tarnwick::qt_shell {

std::shared_ptr<QtWindow> Registry::window(std::string_view label) const {
  MutexLock lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window;
}

bool Registry::has_window(std::string_view label) const {
  MutexLock lock(mutex_);
  return windows_.contains(label);
}

std::vector<std::shared_ptr<QtWindow>> Registry::windows() const {
  MutexLock lock(mutex_);
  std::vector<const Entry*> entries;
  entries.reserve(windows_.size());
  for (const auto& [label, entry] : windows_) entries.push_back(&entry);
  std::ranges::sort(entries, {}, &Entry::added);
  std::vector<std::shared_ptr<QtWindow>> out;
  out.reserve(entries.size());
  for (const Entry* entry : entries) out.push_back(entry->window);
  return out;
}

void Registry::add_window(std::string label, std::shared_ptr<QtWindow> window) {
  MutexLock lock(mutex_);
  if (windows_.contains(label)) return;
  windows_.emplace(std::move(label), Entry{std::move(window), ++added_});
}

void Registry::remove_window(std::string_view label, const QtWindow* window) {
  std::shared_ptr<QtWindow> removed;  // released after the lock
  MutexLock lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.window.get() != window) return;
  removed = std::move(it->second.window);
  windows_.erase(it);
}

std::shared_ptr<QtTray> Registry::tray(std::string_view id) const {
  MutexLock lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

bool Registry::has_tray(std::string_view id) const {
  MutexLock lock(mutex_);
  return trays_.contains(id);
}

void Registry::add_tray(std::string id, std::shared_ptr<QtTray> tray) {
  MutexLock lock(mutex_);
  trays_.emplace(std::move(id), std::move(tray));
}

std::vector<std::shared_ptr<QtTray>> Registry::trays() const {
  MutexLock lock(mutex_);
  std::vector<std::shared_ptr<QtTray>> out;
  out.reserve(trays_.size());
  for (const auto& [id, tray] : trays_) out.push_back(tray);
  return out;
}

std::vector<std::shared_ptr<QtTray>> Registry::take_trays() {
  MutexLock lock(mutex_);
  std::vector<std::shared_ptr<QtTray>> out;
  out.reserve(trays_.size());
  for (auto& [id, tray] : trays_) out.push_back(std::move(tray));
  trays_.clear();
  return out;
}

void Registry::offer_activation(platform::ActivationToken token) {
  MutexLock lock(mutex_);
  activation_ = std::move(token);
}

std::optional<platform::ActivationToken> Registry::take_activation() {
  MutexLock lock(mutex_);
  return std::exchange(activation_, std::nullopt);
}

}  // namespace tarnwick::qt_shell
