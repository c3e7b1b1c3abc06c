// What the page knows of the service, shared by every view: read whole from
// a snapshot, then kept current by the event stream.
export const S = {
  status: { state: 'disconnected' },
  mqtt: {},
  devices: [],
  masters: [],
  logs: [],
  configTopic: '',
  configPath: '',
  version: '',
  buildTime: '',
  editor: null,
  passwordSet: false,
  locked: false,
};

export const isOn = (device) => device?.state === 'True';
export const deviceById = (id) => S.devices.find((d) => d.id === id);
