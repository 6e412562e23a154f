#pragma once
// The relative paths of one entry's files, packed into one buffer: a listing holds
// a hundred thousand of them at once, and one allocation each would cost more than
// reading them.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

class PathList {
public:
    PathList() = default;
    PathList(std::initializer_list<std::string_view> paths) {
        for (std::string_view p : paths) push_back(p);
    }

    void push_back(std::string_view path) {
        bytes_ += path;
        end_path();
    }
    // A path may also be built in place: append its bytes to buffer(), then end_path();
    // or drop them again with discard_open_path().
    std::string& buffer() { return bytes_; }
    void end_path() { ends_.push_back(bytes_.size()); }
    void discard_open_path() { bytes_.resize(ends_.empty() ? 0 : ends_.back()); }
    std::size_t open_path_size() const { return bytes_.size() - (ends_.empty() ? 0 : ends_.back()); }

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const {
        std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        iterator() = default;
        iterator(const PathList* list, std::size_t i) : list_(list), i_(i) {}
        std::string_view operator*() const { return (*list_)[i_]; }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++i_;
            return old;
        }
        bool operator==(const iterator& other) const { return i_ == other.i_; }

    private:
        const PathList* list_ = nullptr;
        std::size_t i_ = 0;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

    std::vector<std::string> texts() const { return {begin(), end()}; }

private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
};

}  // namespace orvex
