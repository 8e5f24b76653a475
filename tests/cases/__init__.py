"""Case tables shared by the Linux end-to-end tests and the Wine runs of the Windows build."""
