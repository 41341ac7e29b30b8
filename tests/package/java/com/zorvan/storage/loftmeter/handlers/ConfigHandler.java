package com.zorvan.storage.loftmeter.handlers;

/**
 * The Java side as a packaged library meets it: loaded by System.loadLibrary from java.library.path,
 * both native methods bound by name. Prints the key before any failure, then the length of what
 * readPassword gave and the key after it.
 */
public class ConfigHandler {
    static {
        System.loadLibrary("loftmeter");
    }

    public native String readPassword();

    public native String passwordError();

    public static void main(String[] args) {
        ConfigHandler handler = new ConfigHandler();
        System.out.println("before " + handler.passwordError());
        String password = handler.readPassword();
        System.out.println("read " + (password == null ? "null" : Integer.toString(password.length())));
        System.out.println("after " + handler.passwordError());
    }
}
