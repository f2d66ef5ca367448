// Warning counts of the system log scan, one row per disk name.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

// One disk's warning count.
struct warn_msg_t {
    std::string cxty;  // host disk name cXtY
    int count = 0;
};

// Warning counts by disk name, in order of first appearance, found by name.
class warn_table {
public:
    using const_iterator = std::vector<warn_msg_t>::const_iterator;
    const_iterator begin() const { return rows_.begin(); }
    const_iterator end() const { return rows_.end(); }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const warn_msg_t& operator[](std::size_t i) const { return rows_[i]; }

    void clear()
    {
        rows_.clear();
        first_.clear();
    }
    void push_back(warn_msg_t row)
    {
        first_.emplace(row.cxty, rows_.size());
        rows_.push_back(std::move(row));
    }
    // The first row of `cxty`; null when there is none.
    warn_msg_t* find(const std::string& cxty)
    {
        auto it = first_.find(cxty);
        return it == first_.end() ? nullptr : &rows_[it->second];
    }
    const warn_msg_t* find(const std::string& cxty) const
    {
        auto it = first_.find(cxty);
        return it == first_.end() ? nullptr : &rows_[it->second];
    }

private:
    std::vector<warn_msg_t> rows_;
    std::unordered_map<std::string, std::size_t> first_;
};
