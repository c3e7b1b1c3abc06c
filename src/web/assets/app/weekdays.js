// The days of the week as the service numbers them (ISO: 1 is Monday) and as
// the page names them.
export const WEEKDAYS = [
  { day: 1, short: 'пн', name: 'понедельник' },
  { day: 2, short: 'вт', name: 'вторник' },
  { day: 3, short: 'ср', name: 'среда' },
  { day: 4, short: 'чт', name: 'четверг' },
  { day: 5, short: 'пт', name: 'пятница' },
  { day: 6, short: 'сб', name: 'суббота' },
  { day: 7, short: 'вс', name: 'воскресенье' },
];

export const weekdayShort = (day) => WEEKDAYS.find((d) => d.day === day)?.short ?? '';
