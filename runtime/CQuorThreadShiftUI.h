#pragma once

struct CQuorThreadShiftGroup;

// A part of a composite object that holds resources bound to the thread it
// runs on. Every shift object constructed on a thread while a group is open
// there joins that group (the first one opens it), so a composite that was
// built in one go can later be moved to another thread as a whole: the
// releasing thread calls ShiftOutGroup, the receiving thread ShiftInGroup, and
// each member releases or rebinds its own parts.
class CQuorThreadShiftUI {
public:
    CQuorThreadShiftUI();                   // joins, or opens, the calling thread's group
    CQuorThreadShiftUI(const CQuorThreadShiftUI&) = delete;
    CQuorThreadShiftUI& operator=(const CQuorThreadShiftUI&) = delete;
    virtual ~CQuorThreadShiftUI();          // leaves the group; the last member frees it

    // The calling thread's open group closes; the next shift object built on
    // this thread opens a new one. The closed group lives while it has members.
    static void CloseGroup();
    // True while the calling thread has an open group.
    static bool HasOpenGroup();

    // Run the hooks of every member of this object's group, this one
    // included, in construction order, on the calling thread. A hook may
    // destroy its own object but no other member of the group.
    void ShiftInGroup();
    void ShiftOutGroup();

    bool SharesGroupWith(const CQuorThreadShiftUI& other) const { return m_group == other.m_group; }

protected:
    virtual void OnShiftOut() {}
    virtual void OnShiftIn() {}

private:
    void RunGroup(bool in);

    CQuorThreadShiftGroup* m_group;
};
