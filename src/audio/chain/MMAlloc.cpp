/*
 * Keeps the pool as a vector of owned blocks, each with a use count; a block whose count is zero
 * is free for reuse, and its memory goes only in FreeAll or the destructor. Every member takes the
 * one mutex.
 */
#include "audio/chain/MMAlloc.h"

#include <new>

TMMAllocator::~TMMAllocator()
{
    FreeAll();
}

void *TMMAllocator::AllocBuffer(std::size_t size)
{
    std::lock_guard lock(m_mutex);
    Entry *fit = nullptr;
    for (Entry &e : m_entries) {
        if (e.uses == 0 && e.size == size) {
            fit = &e;
            break;
        }
    }
    // An exact size is preferred over a larger block; e.g. with free blocks of 8192 and 4096, a
    // request for 4096 takes the second.
    if (!fit) {
        for (Entry &e : m_entries) {
            if (e.uses == 0 && e.size >= size) {
                fit = &e;
                break;
            }
        }
    }
    if (fit) {
        ++fit->uses;
        return fit->block.get();
    }
    // A zero size still gets one byte, so the pointer is non-null; the parentheses zero-fill the
    // block.
    std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[size == 0 ? 1 : size]());
    if (!block)
        return nullptr;
    void *p = block.get();
    // If the vector cannot grow, the unique_ptr frees the new block and the caller gets nullptr,
    // as when memory runs out.
    try {
        m_entries.push_back({std::move(block), size, 1});
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return p;
}

void TMMAllocator::FreeBuffer(void *&block)
{
    std::lock_guard lock(m_mutex);
    for (Entry &e : m_entries) {
        if (e.block.get() == block) {
            if (e.uses > 0)
                --e.uses;
            break;
        }
    }
    // A pointer the pool does not own changes no count, but the caller's reference is still
    // cleared.
    block = nullptr;
}

void TMMAllocator::FreeAll()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

std::size_t TMMAllocator::BlockCount() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

int TMMAllocator::UseCount(const void *block) const
{
    std::lock_guard lock(m_mutex);
    for (const Entry &e : m_entries)
        if (e.block.get() == block)
            return e.uses;
    // Minus one marks a pointer the pool does not own.
    return -1;
}
