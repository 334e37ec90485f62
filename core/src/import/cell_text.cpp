/*
 * Allocates and frees a cell's reference-counted text as one heap block of header, characters and
 * closing NUL.
 */
#include <cstring>
#include <new>
#include <stdexcept>

#include "tallo/import/cell.hpp"

namespace tallo::import {

CellText::CellText(std::string_view s) {
  if (s.empty()) return;
  // Keeps header, text and NUL together within 32 bits, so the stored length is never truncated.
  if (s.size() > UINT32_MAX - sizeof(Block) - 1) throw std::length_error("cell text too long");
  void* memory = ::operator new(sizeof(Block) + s.size() + 1);
  block_ = new (memory) Block{{1}, static_cast<uint32_t>(s.size())};
  char* chars = reinterpret_cast<char*>(block_ + 1);
  std::memcpy(chars, s.data(), s.size());
  chars[s.size()] = '\0';
}

void CellText::release() noexcept {
  if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
}

}  // namespace tallo::import
