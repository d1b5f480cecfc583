// The collector's singly linked lists: nodes {next, data} that own their object, appended at the tail
// and walked from the head.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "fenwick/report.h"
#include "platform/base/errors.h"

template <class T>
struct ListNode {
  std::unique_ptr<ListNode> next;
  std::unique_ptr<T> data;
};

template <class T>
class NodeList {
 public:
  NodeList() = default;
  NodeList(const NodeList&) = delete;
  NodeList& operator=(const NodeList&) = delete;
  // One node at a time: a long list must not recurse through its nodes' destructors.
  ~NodeList() {
    while (head_)
      head_ = std::move(head_->next);
  }

  void Append(std::unique_ptr<ListNode<T>> node) {
    ListNode<T>* added = node.get();
    if (tail_ != nullptr)
      tail_->next = std::move(node);
    else
      head_ = std::move(node);
    tail_ = added;
    ++count_;
  }
  ListNode<T>* head() const { return head_.get(); }
  std::uint32_t count() const { return count_; }

 private:
  std::unique_ptr<ListNode<T>> head_;
  ListNode<T>* tail_ = nullptr;
  std::uint32_t count_ = 0;
};

// A node that holds `object`; null, after reporting `node_failure`, when memory runs out.
template <class T>
std::unique_ptr<ListNode<T>> MakeNode(std::unique_ptr<T> object, const WCHAR* node_failure) {
  std::unique_ptr<ListNode<T>> node(new (std::nothrow) ListNode<T>());
  if (!node) {
    ReportAllocationFailure(node_failure);
    return nullptr;
  }
  node->data = std::move(object);
  return node;
}
