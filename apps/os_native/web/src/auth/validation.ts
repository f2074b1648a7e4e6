// The checks the sign-in and registration pages make as the user types.
// Text without blanks or "@", "@", such text, ".", such text.
export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const MIN_PASSWORD = 8;

export const isEmail = (text: string): boolean => EMAIL_PATTERN.test(text);

// Keeps the digits of what was typed or pasted, at most `max` of them.
export const digitsOnly = (text: string, max: number): string => text.replace(/\D+/g, "").slice(0, max);

// The registration number's as-you-type message key (auth namespace), or null when it is fine.
export function registrationNumberError(value: string): string | null {
  if (value === "") {
    return "errors.registrationNumberRequired";
  }
  return /^\d{8}$/.test(value) ? null : "register.registrationNumberInvalid";
}

export function passwordErrors(password: string, confirm?: string): { password: string | null; confirm: string | null } {
  return {
    password: password.length < MIN_PASSWORD ? "errors.passwordTooShort" : null,
    confirm: confirm !== undefined && confirm !== password ? "errors.passwordsDoNotMatch" : null,
  };
}

// The access request's own limits, as the service checks them.
export const ACCESS_LIMITS = { name: 200, email: 320, phone: 50, message: 2000 } as const;
export const SEF_KEY_MIN = 16;
export const SEF_KEY_MAX = 512;

export function accessRequestValid(fields: { name: string; email: string; phone: string; message: string }): boolean {
  const name = fields.name.trim();
  return (
    name.length >= 2 &&
    name.length <= ACCESS_LIMITS.name &&
    isEmail(fields.email.trim()) &&
    fields.email.trim().length <= ACCESS_LIMITS.email &&
    fields.phone.trim().length <= ACCESS_LIMITS.phone &&
    fields.message.trim().length <= ACCESS_LIMITS.message
  );
}

export function sefInputValid(apiKey: string, email: string): boolean {
  const key = apiKey.trim();
  return key.length >= SEF_KEY_MIN && key.length <= SEF_KEY_MAX && isEmail(email.trim()) && email.trim().length <= ACCESS_LIMITS.email;
}
