#pragma once
// One value read from an input file, and the rows a reader returns.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tallo/records.hpp"

namespace tallo::import {

// The text of a cell: immutable, and shared by the copies of a cell and by
// every cell a workbook fills from one shared string or one repeated cell.
// A small file that repeats a long text over many cells thus holds it once.
class CellText {
 public:
  CellText() noexcept = default;
  explicit CellText(std::string_view s);
  CellText(const CellText& other) noexcept : block_(other.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  CellText(CellText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CellText& operator=(CellText other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~CellText() { release(); }

  std::string_view view() const noexcept {
    return block_ ? std::string_view(reinterpret_cast<const char*>(block_ + 1), block_->size) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }
  std::size_t size() const noexcept { return block_ ? block_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  std::string str() const { return std::string(view()); }
  // Bytes of the characters and their header, counted once for all sharers.
  std::size_t block_bytes() const noexcept { return block_ ? sizeof(Block) + block_->size + 1 : 0; }

  friend bool operator==(const CellText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const CellText& a, const CellText& b) noexcept { return a.view() == b.view(); }

 private:
  // The characters follow the header, NUL-terminated.
  struct Block {
    std::atomic<uint32_t> refs;
    uint32_t size;
  };
  void release() noexcept;
  Block* block_ = nullptr;
};

struct Cell {
  enum class Kind : uint8_t { Empty, Text, Number, Date };
  Kind kind = Kind::Empty;
  tallo::Date date{};  // Kind::Date
  CellText text;       // Kind::Text, exactly as read (not trimmed)
  double number = 0;   // Kind::Number

  static Cell empty() { return {}; }
  static Cell of_text(std::string_view s) { return of_text(CellText(s)); }
  static Cell of_text(CellText s) { Cell c; c.kind = Kind::Text; c.text = std::move(s); return c; }
  static Cell of_number(double v) { Cell c; c.kind = Kind::Number; c.number = v; return c; }
  static Cell of_date(tallo::Date d) { Cell c; c.kind = Kind::Date; c.date = d; return c; }

  bool is_empty() const { return kind == Kind::Empty; }
};

using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

}  // namespace tallo::import
