// obs-frontend-api.dll of the host stand-in has no code of its own: its export table forwards
// every front-end function to obs.dll (see obs-frontend-api-forwarders.def in the build).
