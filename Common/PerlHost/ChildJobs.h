// The job objects of the children of the scripts running now
// (ScriptChildren.cpp).
#pragma once

namespace ChildJobs {

// Ends every process of every running script's job (the module's
// shut-down); the scripts' hosts keep their handles.
void EndAll();

} // namespace ChildJobs
