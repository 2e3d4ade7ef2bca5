#pragma once
// The run's engine and database stages. Until the callers database arrives these are empty
// steps that succeed, so that a run goes through every stage.
namespace app {

bool StartEngine();  // false: the engine could not start (network kind refused)
bool StopEngine();   // false: the engine did not stop cleanly

// Deletes the whole database of the run's directory and base name (the fresh /A run).
void DeleteCallerDb();
// Opens the callers database, creating it first when its data file is not today's; sets the
// run's database open flag.
void OpenCallerDb();
// The normal end: unlock and close the database when it is open; failures end the run.
void CloseCallerDb();
// The fatal path: unlock and close the database when it is open, results not examined.
void ReleaseCallerDb();

}  // namespace app
